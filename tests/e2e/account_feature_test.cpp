// The account feature resource through the real binary: the PATCH that sets
// the flag (false included), the account lookup that names the ID, the delete
// that switches the feature off, the import that keeps any e-mail, and the
// failure message that shows the options.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "e2e/app_extras_fixture.h"
#include "e2e/resource_test.h"
#include "support/fake_platform_state.h"
#include "support/provider_fixture.h"
#include "support/schema_table.h"
#include "support/step_runner.h"

namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::SizeIs;
using testsupport::Body;
using testsupport::ConfiguredProvider;
using testsupport::ErrorSummaries;
using testsupport::RequestLines;
using testsupport::StepRunner;

// Builds the configuration as JSON text, which is what a step's `config` takes.
std::string Feature(const std::string& name, bool enabled) {
  return json({{"name", name}, {"enabled", enabled}}).dump();
}

class AccountFeatureTest : public testsupport::ResourceTest {
 public:
  // Looks into the fake's state directly, so the check adds nothing to the recorded requests. A
  // feature the fake does not know also gives false, so a false result alone does not prove that
  // the feature exists.
  bool Enabled(const std::string& name) {
    bool enabled = false;
    platform_.WithState([&](fake::FakeState& s) {
      for (const auto& [id, f] : s.objects["account-features"]) {
        if (f["name"] == name) enabled = f["enabled"];
      }
    });
    return enabled;
  }
  // Holds only what was recorded since the last ClearRequests, so index 0 is the first PATCH after
  // that call.
  std::vector<fake::RecordedRequest> Patches(const std::string& name) {
    return platform_.RequestsTo("PATCH", "/account/features/" + name);
  }
};

TEST_F(AccountFeatureTest, ServesItsSchema) {
  // Only `name` forces a replacement; `enabled` can change in place, which the update step of the
  // next test relies on.
  EXPECT_TRUE(testsupport::ServedSchemaMatches(
      host(), "stratova_account_feature",
      {
          {.path = "name", .type = "string", .required = true, .forces_replacement = true},
          {.path = "enabled", .type = "bool", .required = true},
          {.path = "description", .type = "string", .computed = true},
          {.path = "state", .type = "string", .computed = true},
      }));
}

TEST_F(AccountFeatureTest, LivesThroughCreateUpdateImportAndDestroy) {
  // The feature has to start switched on, or the later check that it is off would pass without any
  // PATCH.
  ASSERT_TRUE(Enabled("team-usage-reports"));
  StepRunner feature(host(), "stratova_account_feature");

  // Created switched off: false is sent and recorded.
  ASSERT_TRUE(feature.Apply({.config = Feature("team-usage-reports", false)}));
  const auto created = platform_.Requests();
  // The order matters: the PATCH sets the flag, the account lookup supplies the e-mail for the ID,
  // and the first feature read fills in the computed attributes.
  EXPECT_THAT(RequestLines(created),
              ElementsAre("PATCH /account/features/team-usage-reports", "GET /account",
                          "GET /account/features/team-usage-reports",
                          "GET /account/features/team-usage-reports"));  // the refresh
  // A body that left out a false flag would be {} and fail this comparison.
  EXPECT_EQ(Body(created[0]), json({{"enabled", false}}));
  EXPECT_EQ(feature.Id(), std::string(ConfiguredProvider::kEmail) + ":team-usage-reports");
  EXPECT_FALSE(feature.Attr("enabled").AsBool());
  EXPECT_EQ(feature.Attr("state").AsString(), "general");
  EXPECT_EQ(feature.Attr("description").AsString(), "Turns on Team usage reports for the account.");
  EXPECT_FALSE(Enabled("team-usage-reports"));
  // The log line comes from a separate process, so the test waits for it instead of looking once.
  EXPECT_TRUE(provider_.process().WaitForStderr("[DEBUG] Updating Stratova Account Feature...\n"));

  // A changed flag: one PATCH, one account lookup, one feature read (and the
  // step runner's refreshes around the apply).
  platform_.ClearRequests();
  // With expect_replace false, the step also checks that the changed flag is planned as an update
  // and not as a new resource.
  ASSERT_TRUE(
      feature.Apply({.config = Feature("team-usage-reports", true), .expect_replace = false}));
  EXPECT_THAT(RequestLines(platform_.Requests()),
              ElementsAre("GET /account/features/team-usage-reports",  // the refresh
                          "PATCH /account/features/team-usage-reports", "GET /account",
                          "GET /account/features/team-usage-reports",
                          "GET /account/features/team-usage-reports"));  // the refresh
  // The requests were cleared before this apply, so at(0) is the update's PATCH and not the one
  // from create.
  EXPECT_EQ(Body(Patches("team-usage-reports").at(0)), json({{"enabled", true}}));
  EXPECT_TRUE(Enabled("team-usage-reports"));

  // Any e-mail before the colon is taken and kept in the ID.
  ASSERT_TRUE(
      feature.ImportAndVerify({.id = "someone@else.test:team-usage-reports", .ignore = {"id"}}));
  // The comparison ignores `id` because the applied resource carries the configured account's
  // e-mail, so the imported ID is checked here on its own.
  EXPECT_EQ(feature.imported().GetAttr("id").AsString(), "someone@else.test:team-usage-reports");
  // The part before the colon may even be empty; the name after it is enough to find the feature.
  ASSERT_TRUE(feature.ImportAndVerify({.id = ":team-usage-reports", .ignore = {"id"}}));

  // Switches the feature off first, so that the destroy below meets one that is already off.
  ASSERT_TRUE(
      feature.Apply({.config = Feature("team-usage-reports", false), .expect_replace = false}));
  // Deleting switches it off, even when it is already off.
  platform_.ClearRequests();
  ASSERT_TRUE(feature.Destroy());
  // One PATCH is the whole delete: no DELETE request, no account lookup and no read before or
  // after it.
  EXPECT_THAT(RequestLines(platform_.Requests()),
              ElementsAre("PATCH /account/features/team-usage-reports"));
  EXPECT_EQ(Body(platform_.Requests().at(0)), json({{"enabled", false}}));
  EXPECT_FALSE(Enabled("team-usage-reports"));
}

// A replacement deletes the resource under the old name and creates one under the new name. Since
// delete means a PATCH to false, the old feature ends up off while the new one is on.
TEST_F(AccountFeatureTest, ANewNameReplacesTheResourceAndSwitchesTheOldFeatureOff) {
  StepRunner feature(host(), "stratova_account_feature");
  ASSERT_TRUE(feature.Apply({.config = Feature("dashboard-metrics-beta", true)}));
  ASSERT_TRUE(
      feature.Apply({.config = Feature("early-access-stacks", true), .expect_replace = true}));
  EXPECT_FALSE(Enabled("dashboard-metrics-beta"));
  EXPECT_TRUE(Enabled("early-access-stacks"));
  ASSERT_TRUE(feature.Destroy());
}

// Each group of failures gets its own StepRunner, so state left by one cannot affect the next.
// Errors from the PATCH carry a prefix and the options sent; errors from the two lookups come
// through as the platform gave them.
TEST_F(AccountFeatureTest, FailuresNameTheOptionsOrAreThePlatforms) {
  const std::string url = platform_.URL();
  StepRunner unknown(host(), "stratova_account_feature");
  ASSERT_TRUE(unknown.Apply({.config = Feature("no-such-feature", true),
                             .expect_error = "Error enabling/disabling feature"}));
  EXPECT_THAT(ErrorSummaries(unknown.diagnostics()),
              ElementsAre("Error enabling/disabling feature: Patch " + url +
                          "/account/features/no-such-feature: Couldn't find that feature. opts "
                          "{Enabled:true}"));
  // A create that fails at its PATCH records no resource.
  EXPECT_TRUE(unknown.state().IsNull());

  // This hits create's second request, after the PATCH has gone through. The error therefore has
  // neither the prefix nor the options.
  platform_.FailOnce("GET", "/account", 503, "unavailable", "Accounts are resting.");
  StepRunner no_account(host(), "stratova_account_feature");
  ASSERT_TRUE(no_account.Apply(
      {.config = Feature("early-access-stacks", true), .expect_error = "Accounts are resting."}));
  EXPECT_THAT(ErrorSummaries(no_account.diagnostics()),
              ElementsAre("Get " + url + "/account: Accounts are resting."));
  EXPECT_TRUE(no_account.state().IsNull());

  StepRunner feature(host(), "stratova_account_feature");
  ASSERT_TRUE(feature.Apply({.config = Feature("early-access-stacks", true)}));
  const std::string path = "/account/features/early-access-stacks";
  platform_.FailOnce("GET", path, 503, "unavailable", "Features are resting.");
  // Reads from the saved state without an apply around it, so the one scripted failure lands on
  // exactly this request.
  auto read = testsupport::ReadResource(host(), "stratova_account_feature", feature.state());
  // The call itself succeeds; the platform's failure arrives in the diagnostics of its result.
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_THAT(ErrorSummaries(read->diagnostics),
              ElementsAre("Get " + url + path + ": Features are resting."));

  // Delete shares the PATCH error format with create, here with Enabled:false because deleting
  // switches the feature off.
  platform_.FailOnce("PATCH", path, 403, "forbidden", "Features are locked.");
  EXPECT_FALSE(feature.Destroy());
  EXPECT_THAT(ErrorSummaries(feature.diagnostics()),
              ElementsAre("Error enabling/disabling feature: Patch " + url + path +
                          ": Features are locked. opts {Enabled:false}"));
  // The refused PATCH changed nothing, so the feature is still on from the apply above.
  EXPECT_TRUE(Enabled("early-access-stacks"));

  // Without a colon the ID cannot be split into e-mail and name, so even the name of an existing
  // feature is refused.
  StepRunner import(host(), "stratova_account_feature");
  ASSERT_TRUE(
      import.ImportAndVerify({.id = "early-access-stacks", .expect_error = "requires two parts"}));
  EXPECT_THAT(
      ErrorSummaries(import.diagnostics()),
      ElementsAre("error: Import composite ID requires two parts separated by colon, eg x:y"));
}

}  // namespace
