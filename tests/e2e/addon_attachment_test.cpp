// The add-on attachment resource through the real binary: what create sends
// and reads back, import by identifier only, and the failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/addon_test_support.h"
#include "e2e/resource_test.h"
#include "support/fake_platform.h"
#include "support/fake_platform_state.h"
#include "support/step_runner.h"

namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::ErrorSummaries;
using testsupport::RequestLines;
using testsupport::Step;
using testsupport::StepRunner;

using fake::Body;

class AddonAttachmentTest : public testsupport::ResourceTest {
 public:
  // The add-on belongs to owner-app, and the tests attach it to other-app. These objects are made
  // directly on the fake, so the request lists in the tests hold the provider's calls alone.
  void SetUp() override {
    platform_.CreateApp("owner-app");
    other_app_id_ = platform_.CreateApp("other-app");
    addon_id_ = platform_.CreateAddon("owner-app", "db:basic", "shared-db");
    ResourceTest::SetUp();
  }
  // Asks the fake's own state, so checking for an attachment does not add a request to the lists
  // the tests compare.
  bool AttachmentExists(const std::string& id) {
    bool found = false;
    platform_.WithState(
        [&](fake::FakeState& s) { found = s.objects["addon-attachments"].count(id) > 0; });
    return found;
  }
  // An empty `name` leaves the key out of the configuration altogether, which is how a test lets
  // the platform choose the name.
  std::string Config(const std::string& app, const std::string& name = "") {
    json config = {{"app_id", app}, {"addon_id", addon_id_}};
    if (!name.empty()) config["name"] = name;
    return config.dump();
  }

  // The fake hands out these identifiers in SetUp, so the tests cannot write them as literals.
  std::string other_app_id_;
  std::string addon_id_;
};

TEST_F(AddonAttachmentTest, LivesThroughCreateImportAndDestroy) {
  StepRunner attachment(host(), "stratova_addon_attachment");
  ASSERT_TRUE(attachment.Apply(Step::Config(Config("other-app", "MAIN_DB"))));
  // The identifier is assigned by the platform, so it is known only after the apply.
  const std::string id = attachment.Id();
  EXPECT_TRUE(AttachmentExists(id));
  EXPECT_THAT(RequestLines(platform_.Requests()),
              ElementsAre("POST /addon-attachments", "GET /addon-attachments/" + id,
                          // the empty plan after the apply, and the one after a refresh
                          "GET /addon-attachments/" + id));
  // The request uses other keys than the configuration: `addon_id` goes out as `addon` and
  // `app_id` as `app`.
  EXPECT_EQ(Body(platform_.RequestsTo("POST", "/addon-attachments").at(0)),
            json({{"addon", addon_id_}, {"app", "other-app"}, {"name", "MAIN_DB"}}));
  EXPECT_EQ(attachment.Attr("app_id").AsString(), "other-app");
  EXPECT_EQ(attachment.Attr("addon_id").AsString(), addon_id_);
  EXPECT_EQ(attachment.Attr("name").AsString(), "MAIN_DB");

  // Nothing is ignored in the comparison, so the identifier alone must bring back all attributes.
  ASSERT_TRUE(attachment.ImportAndVerify({.id = id}));

  // Every attribute forces a new attachment.
  ASSERT_TRUE(attachment.Apply(Step::Config(Config("other-app", "OTHER_DB")).ExpectingReplace()));
  // The old attachment must be gone from the platform, not merely dropped from state.
  EXPECT_FALSE(AttachmentExists(id));

  // The replacement has its own identifier, so the delete is checked against this one and not
  // `id`.
  const std::string new_id = attachment.Id();
  platform_.ClearRequests();
  ASSERT_TRUE(attachment.Destroy());
  EXPECT_THAT(RequestLines(platform_.Requests()),
              ElementsAre("DELETE /addon-attachments/" + new_id));
  EXPECT_FALSE(AttachmentExists(new_id));
}

// Without a name only the add-on and the app go out, and the platform's
// name is read back; the app named as the state holds it, so naming it
// another way (by its identifier, here) plans a replacement at once.
TEST_F(AddonAttachmentTest, ReadsBackThePlatformsNameAndTheAppsName) {
  // The configuration names the app "other-app" here, and the same app by its identifier in the
  // plan further down. State holds the name, so the two strings differ although they mean one app.
  StepRunner attachment(host(), "stratova_addon_attachment");
  ASSERT_TRUE(attachment.Apply(Step::Config(Config("other-app"))));
  EXPECT_EQ(Body(platform_.RequestsTo("POST", "/addon-attachments").at(0)),
            json({{"addon", addon_id_}, {"app", "other-app"}}));
  // No name was sent, so this one comes from the fake platform.
  EXPECT_EQ(attachment.Attr("name").AsString(), "DB");

  // This only plans and applies nothing, so the destroy at the end still removes the attachment
  // made above.
  auto replaced = addontest::PlannedReplacements(host(), "stratova_addon_attachment",
                                                 attachment.state(), Config(other_app_id_));
  ASSERT_TRUE(replaced.ok()) << replaced.error().message();
  EXPECT_EQ(replaced->count("app_id"), 1u);
  ASSERT_TRUE(attachment.Destroy());
}

// `app_id` given as the app's ID stays so, so the attachment is not replaced
// (its config vars taken off the app and set again) at every run. An import
// has nothing written to keep, and reads back the app's name.
TEST_F(AddonAttachmentTest, AnAppGivenByItsIDStaysSo) {
  StepRunner attachment(host(), "stratova_addon_attachment");
  ASSERT_TRUE(attachment.Apply(Step::Config(Config(other_app_id_, "MAIN_DB"))));
  EXPECT_EQ(attachment.Attr("app_id").AsString(), other_app_id_);
  EXPECT_EQ(Body(platform_.RequestsTo("POST", "/addon-attachments").at(0)),
            json({{"addon", addon_id_}, {"app", other_app_id_}, {"name", "MAIN_DB"}}));

  // A refused new attachment leaves none; the next run makes it.
  platform_.FailOnce("POST", "/addon-attachments", 503, "unavailable", "Service unavailable.");
  ASSERT_TRUE(attachment.Apply(Step::Config(Config(other_app_id_, "OTHER_DB"))
                                   .ExpectingReplace()
                                   .ExpectingError("Service unavailable.")));
  EXPECT_TRUE(attachment.state().IsNull());
  ASSERT_TRUE(attachment.Apply(Step::Config(Config(other_app_id_, "OTHER_DB"))));
  EXPECT_EQ(attachment.Attr("app_id").AsString(), other_app_id_);

  ASSERT_TRUE(attachment.ImportAndVerify({.id = attachment.Id(), .ignore = {"app_id"}}));
  EXPECT_EQ(attachment.imported().GetAttr("app_id").AsString(), "other-app");
  // Configured by the ID, the imported attachment would be replaced; by name,
  // as the import note advises, it stays.
  EXPECT_TRUE(testsupport::ShowsImportGap(host(), "stratova_addon_attachment",
                                          attachment.imported(),
                                          {.attribute = "app_id",
                                           .config = Config(other_app_id_, "OTHER_DB"),
                                           .advised = Config("other-app", "OTHER_DB"),
                                           .note_names = "`app_id`"}));
  const std::string id = attachment.Id();
  ASSERT_TRUE(attachment.Destroy());
  EXPECT_FALSE(AttachmentExists(id));
}

TEST_F(AddonAttachmentTest, ImportOnlyByIdentifier) {
  StepRunner attachment(host(), "stratova_addon_attachment");
  ASSERT_TRUE(attachment.Apply(Step::Config(Config("other-app", "MAIN_DB"))));
  std::string upper = attachment.Id();
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An identifier made only of decimal digits would be unchanged by the loop, and the
  // capital-letter case would then test a valid import.
  ASSERT_NE(upper, attachment.Id());  // a random identifier holds a hex letter

  // A name, capital hex digits, four groups, an app-scoped name.
  const std::vector<std::string> refused = {"MAIN_DB", upper, "0a-1b-2c-3d", "other-app::MAIN_DB"};
  for (const std::string& id : refused) {
    SCOPED_TRACE(id);
    // Clearing inside the loop makes the empty-list check below cover this one import and not the
    // create or an earlier round.
    platform_.ClearRequests();
    auto read = addontest::ImportThenRead(host(), "stratova_addon_attachment", id);
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_THAT(ErrorSummaries(read->diagnostics),
                ElementsAre("You can only import addon attachments by their unique ID"));
    // The form of the ID is checked before anything is sent, so even "MAIN_DB", the name of an
    // existing attachment, is refused without a lookup.
    EXPECT_THAT(platform_.Requests(), IsEmpty());
  }
  ASSERT_TRUE(attachment.Destroy());
}

TEST_F(AddonAttachmentTest, FailuresAreReported) {
  StepRunner refused(host(), "stratova_addon_attachment");
  // Written out by hand because Config() puts in the identifier of the existing add-on.
  ASSERT_TRUE(refused.Apply(Step::Config(R"({"app_id": "other-app", "addon_id": "no-such-addon"})")
                                .ExpectingError("Couldn't find that add-on.")));
  // A create error is passed on as the platform gave it, while the read and delete errors below
  // get a prefix of their own.
  EXPECT_THAT(
      ErrorSummaries(refused.diagnostics()),
      ElementsAre("Post " + platform_.URL() + "/addon-attachments: Couldn't find that add-on."));
  EXPECT_TRUE(refused.state().IsNull());

  StepRunner attachment(host(), "stratova_addon_attachment");
  ASSERT_TRUE(attachment.Apply(Step::Config(Config("other-app"))));
  const std::string id = attachment.Id();
  const std::string path = "/addon-attachments/" + id;

  platform_.FailOnce("GET", path, 503, "unavailable", "Service unavailable.");
  // Reads the saved state directly, so the single scripted failure is used up by this request and
  // not by a refresh around an apply.
  auto read = testsupport::ReadResource(host(), "stratova_addon_attachment", attachment.state());
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_THAT(ErrorSummaries(read->diagnostics),
              ElementsAre("Error retrieving addon attachment: Get " + platform_.URL() + path +
                          ": Service unavailable."));

  // The failure is scripted for DELETE on this path only, so other requests to the attachment
  // still work.
  platform_.FailOnce("DELETE", path, 422, "invalid_params", "An add-on's own app keeps it.");
  EXPECT_FALSE(attachment.Destroy());
  EXPECT_THAT(ErrorSummaries(attachment.diagnostics()),
              ElementsAre("Error deleting addon attachment: Delete " + platform_.URL() + path +
                          ": An add-on's own app keeps it."));
  // A refused delete must leave the attachment on the platform.
  EXPECT_TRUE(AttachmentExists(id));
}

}  // namespace
