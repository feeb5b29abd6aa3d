// The app config association through the real binary: exactly the managed
// names go to the app, each write waits for the release it cuts, and the
// app's other variables are never touched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_platform.h"
#include "support/fake_platform_state.h"
#include "support/provider_fixture.h"
#include "e2e/resource_test.h"
#include "support/step_runner.h"

namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using testsupport::ErrorSummaries;
using testsupport::RequestLines;
using testsupport::RequestsFrom;
using testsupport::StepRunner;
using Vars = std::map<std::string, std::string>;

// Runs the association through create, update, move, failure and destroy, and judges each step by
// two things: the requests the fake platform logged and the variables it holds afterwards. The
// fixture gives every test two apps, one of them with a variable OTHER that the association does
// not manage, and an empty request log. Tests clear the log again between steps, because Writes
// returns every matching request since the last clearing.
class AppConfigAssociationTest : public testsupport::ResourceTest {
 public:
  void SetUp() override {
    ResourceTest::SetUp();
    platform_.CreateApp("host-app");
    platform_.CreateApp("second-app");
    platform_.SetConfigVar("host-app", "OTHER", "keep");
    provider_.AddSecrets({{"S", "s3cret-assoc-1"}, {"T", "s3cret-assoc-2"}});
    // FailuresAndRefusals expects an empty log after its first step, so nothing from the setup may
    // stay in it.
    platform_.ClearRequests();
  }

  // The config var writes to `app`, as parsed bodies.
  std::vector<json> Writes(const std::string& app) {
    // Parsed bodies compare without regard to key order, and keep null (remove the variable)
    // distinct from an empty string.
    std::vector<json> out;
    for (const auto& r : platform_.RequestsTo("PATCH", "/apps/" + app + "/config-vars")) {
      out.push_back(json::parse(r.body));
    }
    return out;
  }
};

TEST_F(AppConfigAssociationTest, WritesUpdatesAndRemovesExactlyItsNames) {
  StepRunner assoc(provider_.host(), "stratova_app_config_association");
  ASSERT_TRUE(assoc.Apply({.config = R"({"app_id": "host-app", "vars": {"A": "1", "B": "2"},
                                         "sensitive_vars": {"S": "s3cret-assoc-1"}})"}));
  EXPECT_EQ(assoc.Id(), "config:host-app");
  const auto created = RequestsFrom(platform_.Requests(), "PATCH /apps/host-app/config-vars");
  // Nothing else writes to the app after the apply, so the newest release is the one this write
  // cut.
  const std::string release = platform_.NewestReleaseID("host-app");
  std::vector<std::string> lines = RequestLines(created);
  // Only the first five requests matter here; later ones are dropped. The min keeps resize from
  // padding a shorter list with empty strings, so a missing request shows up as such in the
  // failure.
  lines.resize(std::min<size_t>(lines.size(), 5));
  // The order is the point: write, find the newest release, poll that release, and read the
  // variables back only then. The release is fetched twice, so the expected list also fixes the
  // number of polls.
  EXPECT_THAT(lines, ElementsAre("PATCH /apps/host-app/config-vars", "GET /apps/host-app/releases",
                                 "GET /apps/host-app/releases/" + release,
                                 "GET /apps/host-app/releases/" + release,
                                 "GET /apps/host-app/config-vars"));
  // Asks for a single release in descending version order, which is the newest one.
  EXPECT_EQ(created[1].Header("Range"), "version ..; max=1,order=desc");
  // Plain and sensitive variables travel in one body, so a create cuts one release and not two.
  EXPECT_EQ(json::parse(created[0].body), json({{"A", "1"}, {"B", "2"}, {"S", "s3cret-assoc-1"}}));
  EXPECT_EQ(platform_.ConfigVars("host-app"),
            (Vars{{"A", "1"}, {"B", "2"}, {"OTHER", "keep"}, {"S", "s3cret-assoc-1"}}));

  // Only the changed map is resent; names dropped from it go as null.
  platform_.ClearRequests();
  ASSERT_TRUE(assoc.Apply({.config = R"({"app_id": "host-app", "vars": {"A": "1", "C": "3"},
                                         "sensitive_vars": {"S": "s3cret-assoc-1"}})"}));
  // vars went from {A, B} to {A, C}: A is resent although its value is the same, B goes as null
  // and C is new. S is absent because sensitive_vars did not change.
  EXPECT_THAT(Writes("host-app"), ElementsAre(json({{"A", "1"}, {"B", nullptr}, {"C", "3"}})));
  platform_.ClearRequests();
  ASSERT_TRUE(assoc.Apply({.config = R"({"app_id": "host-app", "vars": {"A": "1", "C": "3"},
                                         "sensitive_vars": {"T": "s3cret-assoc-2"}})"}));
  // The reverse case: vars is unchanged, so neither A nor C is sent, while S is dropped and T
  // added.
  EXPECT_THAT(Writes("host-app"), ElementsAre(json({{"S", nullptr}, {"T", "s3cret-assoc-2"}})));
  EXPECT_EQ(platform_.ConfigVars("host-app"),
            (Vars{{"A", "1"}, {"C", "3"}, {"OTHER", "keep"}, {"T", "s3cret-assoc-2"}}));

  // Delete removes the managed names, sensitive ones included, and waits.
  platform_.ClearRequests();
  ASSERT_TRUE(assoc.Destroy());
  // The whole log is compared here, so the delete ends with the wait and does not read the
  // variables back.
  EXPECT_THAT(RequestLines(platform_.Requests()),
              ElementsAre("PATCH /apps/host-app/config-vars", "GET /apps/host-app/releases",
                          "GET /apps/host-app/releases/" + platform_.NewestReleaseID("host-app"),
                          "GET /apps/host-app/releases/" + platform_.NewestReleaseID("host-app")));
  // OTHER is not named in the body, and that alone is what keeps it on the app.
  EXPECT_THAT(Writes("host-app"),
              ElementsAre(json({{"A", nullptr}, {"C", nullptr}, {"T", nullptr}})));
  EXPECT_EQ(platform_.ConfigVars("host-app"), (Vars{{"OTHER", "keep"}}));
}

TEST_F(AppConfigAssociationTest, EmptyMapsStillSendAnEmptyUpdateAndWait) {
  StepRunner assoc(provider_.host(), "stratova_app_config_association");
  ASSERT_TRUE(assoc.Apply({.config = R"({"app_id": "host-app"})"}));
  const auto requests = RequestsFrom(platform_.Requests(), "PATCH /apps/host-app/config-vars");
  // Stops the test before the indexes below could run past the end of the list.
  ASSERT_GE(requests.size(), 3u);
  // Compared as raw text: the body must be an empty object, not null and not missing.
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[1].path, "/apps/host-app/releases");
  EXPECT_EQ(requests[2].path, "/apps/host-app/releases/" + platform_.NewestReleaseID("host-app"));
  ASSERT_TRUE(assoc.Destroy());
}

TEST_F(AppConfigAssociationTest, AVariableRemovedOnThePlatformReadsBackEmptyAndIsWrittenAgain) {
  StepRunner assoc(provider_.host(), "stratova_app_config_association");
  const std::string config = R"({"app_id": "host-app", "vars": {"A": "1", "B": "2"},
                                 "sensitive_vars": {"S": "s3cret-assoc-1"}})";
  ASSERT_TRUE(assoc.Apply({.config = config}));
  // Passing nullopt removes the variable. One name is taken from each map, so both read paths are
  // covered.
  platform_.SetConfigVar("host-app", "A", std::nullopt);
  platform_.SetConfigVar("host-app", "S", std::nullopt);
  auto read =
      testsupport::ReadResource(provider_.host(), "stratova_app_config_association", assoc.state());
  ASSERT_TRUE(read.ok()) << read.error().message();
  // The removed name stays in the map with an empty value. That leaves "" in the state against "1"
  // in the configuration, a difference the next apply can act on.
  EXPECT_EQ(read->state.GetAttr("vars").AsStringMap(), (Vars{{"A", ""}, {"B", "2"}}));
  EXPECT_EQ(read->state.GetAttr("sensitive_vars").AsStringMap(), (Vars{{"S", ""}}));

  platform_.ClearRequests();
  // The configuration is the same as before, so only the drift on the platform gives this apply
  // something to write.
  ASSERT_TRUE(assoc.Apply({.config = config}));
  EXPECT_EQ(platform_.ConfigVars("host-app"),
            (Vars{{"A", "1"}, {"B", "2"}, {"OTHER", "keep"}, {"S", "s3cret-assoc-1"}}));
  ASSERT_TRUE(assoc.Destroy());
}

// Moving the association to another app writes the whole set there, so the
// new app has what the state says it has.
TEST_F(AppConfigAssociationTest, AnotherAppGetsTheWholeSet) {
  StepRunner assoc(provider_.host(), "stratova_app_config_association");
  ASSERT_TRUE(assoc.Apply({.config = R"({"app_id": "host-app", "vars": {"A": "1"},
                                         "sensitive_vars": {"S": "s3cret-assoc-1"}})"}));
  platform_.ClearRequests();
  // A new app_id is an update in place. Neither map changed, so sending only changed maps, as in
  // the first test, would leave second-app without variables.
  ASSERT_TRUE(assoc.Apply({.config = R"({"app_id": "second-app", "vars": {"A": "1"},
                                         "sensitive_vars": {"S": "s3cret-assoc-1"}})",
                           .expect_replace = false}));
  EXPECT_THAT(Writes("second-app"), ElementsAre(json({{"A", "1"}, {"S", "s3cret-assoc-1"}})));
  // The old app gets no request to remove anything, so A and S remain on host-app after the move.
  EXPECT_TRUE(Writes("host-app").empty());
  EXPECT_EQ(platform_.ConfigVars("second-app"), (Vars{{"A", "1"}, {"S", "s3cret-assoc-1"}}));
  EXPECT_EQ(assoc.Id(), "config:host-app");  // the ID keeps the app of the create
  ASSERT_TRUE(assoc.Destroy());
  // The ID still names host-app, yet second-app is the one emptied: the delete goes by app_id in
  // the state, not by the ID.
  EXPECT_TRUE(platform_.ConfigVars("second-app").empty());

  // With nothing to manage, the move is an empty update of the other app.
  StepRunner empty(provider_.host(), "stratova_app_config_association");
  ASSERT_TRUE(empty.Apply({.config = R"({"app_id": "host-app"})"}));
  platform_.ClearRequests();
  ASSERT_TRUE(empty.Apply({.config = R"({"app_id": "second-app"})"}));
  EXPECT_THAT(Writes("second-app"), ElementsAre(json::object()));
  ASSERT_TRUE(empty.Destroy());
}

TEST_F(AppConfigAssociationTest, FailuresAndRefusals) {
  StepRunner dupes(provider_.host(), "stratova_app_config_association");
  // S stands in both maps, where one body could carry only one of the two values.
  ASSERT_TRUE(dupes.Apply({.config = R"({"app_id": "host-app", "vars": {"S": "1"},
                                         "sensitive_vars": {"S": "s3cret-assoc-1"}})",
                           .expect_error = "Detected duplicate config vars"}));
  EXPECT_THAT(ErrorSummaries(dupes.diagnostics()),
              ElementsAre("[ERROR] Detected duplicate config vars: [S]"));
  // The refusal comes before any call to the platform, so nothing is written that would have to be
  // undone.
  EXPECT_TRUE(platform_.Requests().empty());

  // Set only now, so that it applies to the release cut by the next write.
  platform_.SetReleaseOutcome("failed");
  StepRunner failing(provider_.host(), "stratova_app_config_association");
  ASSERT_TRUE(failing.Apply({.config = R"({"app_id": "host-app", "vars": {"A": "1"}})",
                             .expect_error = "error waiting for new release"}));
  // The expected text ends in "last error: " with nothing after it; the trailing space is part of
  // the message.
  EXPECT_THAT(
      ErrorSummaries(failing.diagnostics()),
      ElementsAre(
          "error waiting for new release (" + platform_.NewestReleaseID("host-app") +
          ") to succeed: unexpected state 'failed', wanted target 'succeeded'. last error: "));
  EXPECT_TRUE(failing.state().IsNull());                     // no ID was set
  EXPECT_EQ(platform_.ConfigVars("host-app").at("A"), "1");  // but the write stays

  StepRunner refused(provider_.host(), "stratova_app_config_association");
  ASSERT_TRUE(
      refused.ImportAndVerify({.id = "config:host-app", .expect_error = "it is not possible"}));
  EXPECT_THAT(
      ErrorSummaries(refused.diagnostics()),
      ElementsAre("it is not possible to import stratova_app_config_association since there "
                  "are no remote resources"));
}

}  // namespace
