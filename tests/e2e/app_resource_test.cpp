// The app resource through the real binary: what each operation sends to the
// platform and in which order, what it records, and that a plan right after
// every apply is empty (the step runner checks that on every Apply).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "support/fake_platform.h"
#include "support/fake_platform_state.h"
#include "support/provider_fixture.h"
#include "support/step_runner.h"

namespace {

using nlohmann::json;
using testsupport::RequestLines;
using testsupport::RequestsFrom;
using testsupport::Step;
using testsupport::StepRunner;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kNewestRelease = "version ..; max=1,order=desc";

json Body(const fake::RecordedRequest& r) { return json::parse(r.body, nullptr, false); }

std::map<std::string, std::string> StringMap(const framework::Value& v) { return v.AsStringMap(); }

// The first `n` request lines (all when there are fewer).
std::vector<std::string> FirstLines(const std::vector<fake::RecordedRequest>& requests, size_t n) {
  std::vector<std::string> lines = RequestLines(requests);
  if (lines.size() > n) lines.resize(n);
  return lines;
}

class AppResourceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(provider_.Start(platform_, options_)); }
  void TearDown() override { EXPECT_TRUE(provider_.StopAndScanForSecrets()); }

  testsupport::Host& host() { return provider_.host(); }
  std::string AppID(const std::string& name) {
    std::string id;
    platform_.WithState([&](fake::FakeState& s) {
      if (json* app = s.FindApp(name)) id = (*app)["id"].get<std::string>();
    });
    return id;
  }
  // The newest release of the app on the platform.
  std::string NewestReleaseID(const std::string& name) {
    std::string id;
    platform_.WithState([&](fake::FakeState& s) {
      if (json* app = s.FindApp(name)) id = s.releases[(*app)["id"].get<std::string>()].back()["id"];
    });
    return id;
  }

  fake::FakePlatform platform_;
  testsupport::ProviderFixtureOptions options_;
  testsupport::ConfiguredProvider provider_;
};

// ---- Create

TEST_F(AppResourceTest, PersonalAppLivesThroughCreateUpdateImportAndDestroy) {
  provider_.AddSecrets({{"TOKEN", "s3cret-token-1"}, {"TOKEN2", "s3cret-token-2"}});
  StepRunner app(host(), "stratova_app");
  ASSERT_TRUE(app.Apply({.config = R"({
      "name": "my-app", "region": "eu", "stack": "stratova-24",
      "config_vars": {"PLAIN": "plain-1"},
      "sensitive_config_vars": {"TOKEN": "s3cret-token-1"},
      "buildpacks": ["stratova/ruby", "stratova/node"]})"}));

  EXPECT_EQ(app.Id(), "my-app");
  EXPECT_EQ(app.Attr("uuid").AsString(), AppID("my-app"));
  EXPECT_EQ(app.Attr("stratova_hostname").AsString(), "my-app.stratovaapp.com");
  EXPECT_EQ(app.Attr("stack").AsString(), "stratova-24");
  EXPECT_EQ(app.Attr("git_url").AsString(), "https://git.stratova.test/my-app.git");
  EXPECT_FALSE(app.Attr("internal_routing").AsBool());
  EXPECT_FALSE(app.Attr("acm").AsBool());
  EXPECT_EQ(StringMap(app.Attr("all_config_vars")),
            (std::map<std::string, std::string>{{"PLAIN", "plain-1"}, {"TOKEN", "s3cret-token-1"}}));
  EXPECT_EQ(platform_.Buildpacks("my-app"), (std::vector<std::string>{"stratova/ruby", "stratova/node"}));

  // The create request, then the post-create tasks in their order, then the read.
  const auto requests = RequestsFrom(platform_.Requests(), "POST /apps");
  ASSERT_GE(requests.size(), 9u);
  EXPECT_EQ(Body(requests[0]), json({{"name", "my-app"}, {"region", "eu"}, {"stack", "stratova-24"}}));
  const std::string release = requests[3].path.substr(requests[3].path.rfind('/') + 1);
  EXPECT_THAT(FirstLines(requests, 9),
              ElementsAre("POST /apps", "PATCH /apps/my-app/config-vars", "GET /apps/my-app/releases",
                          "GET /apps/my-app/releases/" + release, "GET /apps/my-app/releases/" + release,
                          "PUT /apps/my-app/buildpack-installations", "GET /apps/my-app",
                          "GET /apps/my-app/buildpack-installations", "GET /apps/my-app/config-vars"));
  EXPECT_EQ(Body(requests[1]), json({{"PLAIN", "plain-1"}, {"TOKEN", "s3cret-token-1"}}));
  EXPECT_EQ(requests[2].Header("Range"), kNewestRelease);
  EXPECT_EQ(release, NewestReleaseID("my-app"));
  EXPECT_EQ(Body(requests[5]),
            json({{"updates", {{{"buildpack", "stratova/ruby"}}, {{"buildpack", "stratova/node"}}}}}));

  // An update of the stack, the buildpacks and both maps.
  platform_.ClearRequests();
  ASSERT_TRUE(app.Apply({.config = R"({
      "name": "my-app", "region": "eu", "stack": "stratova-22",
      "config_vars": {"PLAIN": "plain-2", "MORE": "more"},
      "sensitive_config_vars": {"TOKEN2": "s3cret-token-2"},
      "buildpacks": ["stratova/go"]})",
                         .expect_replace = false}));
  const auto updates = RequestsFrom(platform_.Requests(), "PATCH /apps/my-app");
  ASSERT_GE(updates.size(), 4u);
  EXPECT_EQ(Body(updates[0]), json({{"build_stack", "stratova-22"}}));
  EXPECT_THAT(FirstLines(updates, 4),
              ElementsAre("PATCH /apps/my-app", "PUT /apps/my-app/buildpack-installations",
                          "PATCH /apps/my-app/config-vars", "GET /apps/my-app/releases"));
  EXPECT_EQ(Body(updates[2]), json({{"PLAIN", "plain-2"},
                                    {"MORE", "more"},
                                    {"TOKEN", nullptr},
                                    {"TOKEN2", "s3cret-token-2"}}));
  EXPECT_EQ(platform_.ConfigVars("my-app"),
            (std::map<std::string, std::string>{
                {"MORE", "more"}, {"PLAIN", "plain-2"}, {"TOKEN2", "s3cret-token-2"}}));
  EXPECT_EQ(app.Attr("stack").AsString(), "stratova-22");

  // Import by name and by UUID: the same app, without the managed maps.
  for (const std::string& id : {std::string("my-app"), AppID("my-app")}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(app.ImportAndVerify(
        {.id = id, .ignore = {"config_vars", "sensitive_config_vars", "buildpacks"}}));
    EXPECT_EQ(app.imported().GetAttr("id").AsString(), "my-app");
    EXPECT_TRUE(app.imported().GetAttr("config_vars").AsStringMap().empty());
    EXPECT_TRUE(app.imported().GetAttr("sensitive_config_vars").AsStringMap().empty());
    EXPECT_EQ(StringMap(app.imported().GetAttr("all_config_vars")), platform_.ConfigVars("my-app"));
  }

  platform_.ClearRequests();
  ASSERT_TRUE(app.Destroy());
  EXPECT_THAT(RequestLines(platform_.Requests()), ElementsAre("DELETE /apps/my-app"));
  EXPECT_FALSE(platform_.HasApp("my-app"));
}

}  // namespace
