// The app feature resource through the real binary: the PATCH that switches
// the feature, the composite ID it records, the delete that switches it off,
// and reads that fail without dropping the resource.
#include "e2e/app_extras_fixture.h"
#include "support/schema_table.h"
#include "support/step_runner.h"

namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using testsupport::Body;
using testsupport::ErrorSummaries;
using testsupport::RequestLines;
using testsupport::StepRunner;

// Follows a feature switch from configuration to platform: StepRunner applies a step, the request
// log shows which PATCH was sent, and Enabled shows what the fake platform then holds. FeatureID
// translates a feature's name into the platform's identifier, which the tests need because creates
// address the feature by name while reads and deletes use the identifier. The failure tests rely
// on that difference to hit exactly the request they mean to break.
class AppFeatureTest : public testsupport::OneAppTest {
 public:
  AppFeatureTest() : OneAppTest("feat-app") {}

  // The platform identifier of the feature of this name.
  std::string FeatureID(const std::string& name) {
    // Stays empty when no feature has this name, so a misspelt name shows up as a path or key with
    // nothing at its end.
    std::string id;
    platform_.WithState([&](fake::FakeState& s) {
      for (const auto& [fid, f] : s.objects["features"]) {
        if (f["name"] == name) id = fid;
      }
    });
    return id;
  }
  bool Enabled(const std::string& name) {
    bool enabled = false;
    // States are kept per app and feature, under both platform identifiers joined by a colon. This
    // is not the resource's ID, which starts with the app as configured.
    const std::string key = app_id_ + ":" + FeatureID(name);
    platform_.WithState([&](fake::FakeState& s) {
      auto& states = s.objects["app-features"];
      // A feature never switched for this app has no entry and counts as off, so a false result
      // does not tell "switched off" from "never touched".
      if (auto it = states.find(key); it != states.end()) enabled = it->second["enabled"];
    });
    return enabled;
  }
};

TEST_F(AppFeatureTest, ServesItsSchema) {
  // Only "enabled" lacks forces_replacement, which is why switching is an update while a new name
  // or app makes a new resource.
  EXPECT_TRUE(testsupport::ServedSchemaMatches(
      host(), "stratova_app_feature",
      {
          {.path = "app", .type = "string", .required = true, .forces_replacement = true},
          {.path = "name", .type = "string", .required = true, .forces_replacement = true},
          {.path = "enabled", .type = "bool", .optional = true},
      }));
}

TEST_F(AppFeatureTest, LivesThroughCreateUpdateImportAndDestroy) {
  const std::string preboot = FeatureID("preboot");
  StepRunner feature(host(), "stratova_app_feature");

  // Without `enabled` the feature is switched on.
  ASSERT_TRUE(feature.Apply({.config = R"({"app": "feat-app", "name": "preboot"})"}));
  EXPECT_THAT(RequestLines(platform_.RequestsTo("PATCH", "/apps/feat-app/features/preboot")),
              ElementsAre("PATCH /apps/feat-app/features/preboot"));
  EXPECT_EQ(Body(platform_.RequestsTo("PATCH", "/apps/feat-app/features/preboot").at(0)),
            json({{"enabled", true}}));
  // The ID joins the app as written in the configuration, here its name, with the feature's
  // identifier, although the request was made with the feature's name.
  EXPECT_EQ(feature.Id(), "feat-app:" + preboot);
  EXPECT_TRUE(feature.Attr("enabled").AsBool());
  EXPECT_TRUE(Enabled("preboot"));
  // The provider runs as a process of its own and its log output may arrive late, so the test
  // waits for the line.
  EXPECT_TRUE(
      provider_.process().WaitForStderr("[DEBUG] Feature set configuration: \"preboot\", "
                                        "apiclient.AppFeatureUpdateOpts{Enabled:true}\n"));

  // Switched off in place, by its identifier.
  platform_.ClearRequests();
  ASSERT_TRUE(
      feature.Apply({.config = R"({"app": "feat-app", "name": "preboot", "enabled": false})",
                     .expect_replace = false}));
  // This PATCH is looked up under the path with the feature's name, the same as for the create.
  EXPECT_EQ(Body(platform_.RequestsTo("PATCH", "/apps/feat-app/features/preboot").at(0)),
            json({{"enabled", false}}));
  EXPECT_FALSE(Enabled("preboot"));
  // Switched on again so that the replacement below has something to switch off; otherwise its
  // check on preboot would hold without any delete.
  ASSERT_TRUE(feature.Apply({.config = R"({"app": "feat-app", "name": "preboot", "enabled": true})",
                             .expect_replace = false}));

  // An import keeps the ID it was given: with the feature's name, or its identifier.
  ASSERT_TRUE(feature.ImportAndVerify({.id = "feat-app:preboot", .ignore = {"id"}}));
  EXPECT_EQ(feature.imported().GetAttr("id").AsString(), "feat-app:preboot");
  ASSERT_TRUE(feature.ImportAndVerify({.id = "feat-app:" + preboot}));

  // A change of the feature replaces the resource: the old one is switched off.
  platform_.ClearRequests();
  ASSERT_TRUE(feature.Apply(
      {.config = R"({"app": "feat-app", "name": "log-runtime-metrics"})", .expect_replace = true}));
  // The path tells the two requests apart: the delete of the old resource uses the identifier, the
  // create of the new one the name. Other requests may be in the log, and the order of these two
  // is not checked.
  EXPECT_THAT(
      RequestLines(platform_.Requests()),
      testing::IsSupersetOf({"PATCH /apps/feat-app/features/" + preboot,
                             std::string("PATCH /apps/feat-app/features/log-runtime-metrics")}));
  EXPECT_FALSE(Enabled("preboot"));
  EXPECT_TRUE(Enabled("log-runtime-metrics"));

  // Delete switches the feature off.
  platform_.ClearRequests();
  const std::string metrics = FeatureID("log-runtime-metrics");
  ASSERT_TRUE(feature.Destroy());
  const auto deletes = platform_.Requests();
  // The delete is a single PATCH, with no read before it and none after.
  EXPECT_THAT(RequestLines(deletes), ElementsAre("PATCH /apps/feat-app/features/" + metrics));
  EXPECT_EQ(Body(deletes.at(0)), json({{"enabled", false}}));
  EXPECT_FALSE(Enabled("log-runtime-metrics"));
  EXPECT_TRUE(provider_.process().WaitForStderr(
      "[INFO] Deleting app feature log-runtime-metrics (" + metrics + ") for app feat-app\n"));
}

TEST_F(AppFeatureTest, FailuresAreThePlatformsErrorsUnchanged) {
  const std::string url = platform_.URL();
  StepRunner unknown(host(), "stratova_app_feature");
  // Creates go by name, so an unknown name reaches the platform and comes back as its error, with
  // method and URL in front.
  ASSERT_TRUE(unknown.Apply({.config = R"({"app": "feat-app", "name": "no-such-feature"})",
                             .expect_error = "Couldn't find that feature."}));
  EXPECT_THAT(ErrorSummaries(unknown.diagnostics()),
              ElementsAre("Patch " + url +
                          "/apps/feat-app/features/no-such-feature: Couldn't find that feature."));
  // A failed create leaves no state, so there is nothing to destroy afterwards.
  EXPECT_TRUE(unknown.state().IsNull());

  StepRunner feature(host(), "stratova_app_feature");
  // Without a colon the ID cannot be split into app and feature. The import after it has a
  // well-formed ID and fails only because the platform does not know the app.
  EXPECT_TRUE(
      feature.ImportAndVerify({.id = "feat-app",
                               .expect_error = "error: Import composite ID requires two parts "
                                               "separated by colon, eg x:y"}));
  EXPECT_TRUE(
      feature.ImportAndVerify({.id = "no-app:preboot", .expect_error = "Couldn't find that app."}));
}

// A failed read answers the error and no state, so the host keeps what it
// had, also when the app is gone.
TEST_F(AppFeatureTest, AFailedReadLeavesTheStateAsItWas) {
  StepRunner feature(host(), "stratova_app_feature");
  ASSERT_TRUE(feature.Apply({.config = R"({"app": "feat-app", "name": "preboot"})"}));
  const std::string path = "/apps/feat-app/features/" + FeatureID("preboot");

  // The failure is tied to the identifier path because that is the one a read requests; under the
  // feature's name it would not be met.
  platform_.FailOnce("GET", path, 503, "unavailable", "Service unavailable.");
  auto failed = testsupport::ReadResource(host(), "stratova_app_feature", feature.state());
  // ok() only says that the provider answered the call. The failed read itself is found in the
  // diagnostics.
  ASSERT_TRUE(failed.ok()) << failed.error().message();
  EXPECT_THAT(ErrorSummaries(failed->diagnostics),
              ElementsAre("Get " + platform_.URL() + path + ": Service unavailable."));
  EXPECT_TRUE(failed->state.IsNull());

  // With the app removed, the platform's "not found" is reported like the 503 above and is not
  // taken as a sign that the resource is gone.
  platform_.WithState([&](fake::FakeState& s) { s.RemoveApp(app_id_); });
  auto gone = testsupport::ReadResource(host(), "stratova_app_feature", feature.state());
  ASSERT_TRUE(gone.ok()) << gone.error().message();
  EXPECT_THAT(ErrorSummaries(gone->diagnostics),
              ElementsAre("Get " + platform_.URL() + path + ": Couldn't find that app."));
}

TEST_F(AppFeatureTest, AFailedDeleteIsReportedAndTheFeatureStaysOn) {
  StepRunner feature(host(), "stratova_app_feature");
  ASSERT_TRUE(feature.Apply({.config = R"({"app": "feat-app", "name": "preboot"})"}));
  const std::string path = "/apps/feat-app/features/" + FeatureID("preboot");
  // A delete is a PATCH too, so that is the method to fail. The create has already run, and under
  // the name's path, so the single failure is left for Destroy.
  platform_.FailOnce("PATCH", path, 403, "forbidden", "You do not have access to the app.");
  EXPECT_FALSE(feature.Destroy());
  EXPECT_THAT(
      ErrorSummaries(feature.diagnostics()),
      ElementsAre("Patch " + platform_.URL() + path + ": You do not have access to the app."));
  // The refused PATCH changed nothing on the platform, so the feature is still on after the failed
  // delete.
  EXPECT_TRUE(Enabled("preboot"));
}

}  // namespace
