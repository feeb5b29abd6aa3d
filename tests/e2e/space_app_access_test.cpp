// The space app access resource through the real binary: the permission
// list it sends, the member's user identifier as the ID, `space` as read
// back, the import by "<space>:<email>", the delete that empties the list,
// and the platform's errors unchanged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/resource_test.h"
#include "support/fake_platform.h"
#include "support/fake_platform_state.h"
#include "support/provider_fixture.h"
#include "support/step_runner.h"

namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::ErrorSummaries;
using testsupport::RequestLines;
using testsupport::StepRunner;

using fake::Body;

class SpaceAppAccessTest : public testsupport::ResourceTest {
 public:
  void SetUp() override {
    ResourceTest::SetUp();
    space_id_ = platform_.CreateSpace("sp-a");
    user_id_ = platform_.AddSpaceMember("sp-a", "dev@example.com");
  }

  // The member's permission names as the platform holds them.
  std::vector<std::string> Permissions() {
    std::vector<std::string> names;
    platform_.WithState([&](fake::FakeState& s) {
      for (const json& p :
           s.objects["space_members"][space_id_ + "/dev@example.com"]["permissions"]) {
        names.push_back(p["name"]);
      }
    });
    return names;
  }

  std::string space_id_;
  std::string user_id_;
};

TEST_F(SpaceAppAccessTest, AccessLivesThroughCreateUpdateImportAndDestroy) {
  StepRunner access(host(), "stratova_space_app_access");
  ASSERT_TRUE(access.Apply({.config = R"({"space": "sp-a", "email": "dev@example.com",
                                          "permissions": ["deploy", "run"]})"}));
  // The member's user identifier, not the e-mail.
  EXPECT_EQ(access.Id(), user_id_);
  const std::string path = "/spaces/sp-a/members/dev@example.com";
  EXPECT_THAT(RequestLines(platform_.Requests()),
              ElementsAre("PATCH " + path, "GET " + path, "GET " + path));
  // In the set's order (that of its element hashes), not the configuration's.
  EXPECT_EQ(Body(platform_.RequestsTo("PATCH", path)[0]),
            json({{"permissions", {{{"name", "run"}}, {{"name", "deploy"}}}}}));
  EXPECT_EQ(Permissions(), (std::vector<std::string>{"run", "deploy"}));
  EXPECT_EQ(access.Attr("space").AsString(), "sp-a");
  EXPECT_EQ(access.Attr("email").AsString(), "dev@example.com");

  platform_.ClearRequests();
  ASSERT_TRUE(access.Apply({.config = R"({"space": "sp-a", "email": "dev@example.com",
                                          "permissions": ["run"]})",
                            .expect_replace = false}));
  EXPECT_EQ(Body(platform_.RequestsTo("PATCH", path)[0]),
            json({{"permissions", {{{"name", "run"}}}}}));
  EXPECT_EQ(Permissions(), std::vector<std::string>{"run"});

  ASSERT_TRUE(access.ImportAndVerify({.id = "sp-a:dev@example.com"}));
  ASSERT_TRUE(access.ImportAndVerify(
      {.id = "sp-a",
       .expect_error = "error: Import composite ID requires two parts separated by "
                       "colon, eg x:y"}));

  // The member stays, with no space permissions.
  platform_.ClearRequests();
  ASSERT_TRUE(access.Destroy());
  EXPECT_THAT(RequestLines(platform_.Requests()), ElementsAre("PATCH " + path));
  EXPECT_EQ(platform_.Requests()[0].body, R"({"permissions":[]})");
  EXPECT_THAT(Permissions(), IsEmpty());
}

// `space` names the space as the platform reports it; a configuration that
// gives the space's identifier keeps it, so the next plan does not replace
// the access for a different spelling of the same space.
TEST_F(SpaceAppAccessTest, SpaceReadBackByNameOrAsTheConfiguredIdentifier) {
  StepRunner by_id(host(), "stratova_space_app_access");
  ASSERT_TRUE(by_id.Apply(
      {.config =
           json({{"space", space_id_}, {"email", "dev@example.com"}, {"permissions", {"run"}}})
               .dump()}));
  EXPECT_EQ(by_id.Attr("space").AsString(), space_id_);
  EXPECT_EQ(
      platform_.RequestsTo("PATCH", "/spaces/" + space_id_ + "/members/dev@example.com").size(),
      1u);
  ASSERT_TRUE(by_id.Destroy());

  // An import by name reads back the name.
  StepRunner imported(host(), "stratova_space_app_access");
  ASSERT_TRUE(imported.Apply(
      {.config = R"({"space": "sp-a", "email": "dev@example.com", "permissions": ["run"]})"}));
  ASSERT_TRUE(imported.ImportAndVerify({.id = "sp-a:dev@example.com"}));
  EXPECT_EQ(imported.imported().GetAttr("space").AsString(), "sp-a");
  EXPECT_EQ(imported.imported().GetAttr("id").AsString(), user_id_);
  ASSERT_TRUE(imported.Destroy());
}

TEST_F(SpaceAppAccessTest, PlatformErrorsAreReturnedUnchanged) {
  const std::string url = platform_.URL() + "/spaces/sp-a/members/";
  StepRunner stranger(host(), "stratova_space_app_access");
  ASSERT_TRUE(stranger.Apply(
      {.config = R"({"space": "sp-a", "email": "who@example.com", "permissions": ["run"]})",
       .expect_error = "e"}));
  EXPECT_THAT(ErrorSummaries(stranger.diagnostics()),
              ElementsAre("Patch " + url + "who@example.com: Couldn't find that space member."));
  EXPECT_EQ(stranger.Id(), "");

  StepRunner access(host(), "stratova_space_app_access");
  ASSERT_TRUE(access.Apply(
      {.config = R"({"space": "sp-a", "email": "dev@example.com", "permissions": ["run"]})"}));
  platform_.FailOnce("GET", "/spaces/sp-a/members/", 500, "internal", "Members are down.");
  auto read = testsupport::ReadResource(host(), "stratova_space_app_access", access.state());
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_THAT(ErrorSummaries(read->diagnostics),
              ElementsAre("Get " + url + "dev@example.com: Members are down."));

  platform_.FailOnce("PATCH", "/spaces/sp-a/members/", 403, "forbidden", "Not a space admin.");
  EXPECT_FALSE(access.Destroy());
  EXPECT_THAT(ErrorSummaries(access.diagnostics()),
              ElementsAre("Patch " + url + "dev@example.com: Not a space admin."));
  EXPECT_EQ(Permissions(), std::vector<std::string>{"run"});
  ASSERT_TRUE(access.Destroy());
  EXPECT_THAT(Permissions(), IsEmpty());
}

}  // namespace
