// The app resource through the real binary: what each operation sends to the
// platform and in which order, what it records, and that a plan right after
// every apply is empty (the step runner checks that on every Apply).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "e2e/resource_test.h"
#include "support/fake_platform.h"
#include "support/fake_platform_state.h"
#include "support/provider_fixture.h"
#include "support/step_runner.h"

namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::ErrorSummaries;
using testsupport::InSteps;
using testsupport::RequestLines;
using testsupport::RequestsFrom;
using testsupport::Step;
using testsupport::StepRunner;

// Range header of the lookup that follows each config var update checked here: highest version
// first and at most one item, which gives the release to wait for.
constexpr const char* kNewestRelease = "version ..; max=1,order=desc";

using fake::Body;

std::map<std::string, std::string> StringMap(const framework::Value& v) { return v.AsStringMap(); }

// The first `n` request lines (all when there are fewer).
std::vector<std::string> FirstLines(const std::vector<fake::RecordedRequest>& requests, size_t n) {
  // Cuts but does not pad, unlike a bare resize, so a list that is too short shows up in a failed
  // match as missing lines and not as empty strings.
  std::vector<std::string> lines = RequestLines(requests);
  if (lines.size() > n) lines.resize(n);
  return lines;
}

// Adds nothing to its base but the suite's name and a type that the case tables below can take by
// reference to reach the platform.
class AppResourceTest : public testsupport::ResourceTest {};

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
  EXPECT_EQ(app.Attr("uuid").AsString(), platform_.AppID("my-app"));
  EXPECT_EQ(app.Attr("stratova_hostname").AsString(), "my-app.stratovaapp.com");
  EXPECT_EQ(app.Attr("stack").AsString(), "stratova-24");
  EXPECT_EQ(app.Attr("git_url").AsString(), "https://git.stratova.test/my-app.git");
  EXPECT_FALSE(app.Attr("internal_routing").AsBool());
  EXPECT_FALSE(app.Attr("acm").AsBool());
  EXPECT_EQ(
      StringMap(app.Attr("all_config_vars")),
      (std::map<std::string, std::string>{{"PLAIN", "plain-1"}, {"TOKEN", "s3cret-token-1"}}));
  EXPECT_EQ(platform_.Buildpacks("my-app"),
            (std::vector<std::string>{"stratova/ruby", "stratova/node"}));

  // The create request, then the post-create tasks in their order, then the read.
  const auto requests = RequestsFrom(platform_.Requests(), "POST /apps");
  ASSERT_GE(requests.size(), 9u);
  EXPECT_EQ(Body(requests[0]),
            json({{"name", "my-app"}, {"region", "eu"}, {"stack", "stratova-24"}}));
  const std::string release = requests[3].path.substr(requests[3].path.rfind('/') + 1);
  // The read's three lookups go out at once.
  EXPECT_TRUE(InSteps(FirstLines(requests, 9),
                      {{"POST /apps"},
                       {"PATCH /apps/my-app/config-vars"},
                       {"GET /apps/my-app/releases"},
                       {"GET /apps/my-app/releases/" + release},
                       {"GET /apps/my-app/releases/" + release},
                       {"PUT /apps/my-app/buildpack-installations"},
                       {"GET /apps/my-app", "GET /apps/my-app/buildpack-installations",
                        "GET /apps/my-app/config-vars"}}));
  EXPECT_EQ(Body(requests[1]), json({{"PLAIN", "plain-1"}, {"TOKEN", "s3cret-token-1"}}));
  EXPECT_EQ(requests[2].Header("Range"), kNewestRelease);
  EXPECT_EQ(release, platform_.NewestReleaseID("my-app"));
  EXPECT_EQ(
      Body(requests[5]),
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
  for (const std::string& id : {std::string("my-app"), platform_.AppID("my-app")}) {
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

// What each kind of create sends: keys left out when not set; "personal" and
// "locked" always for a team app, "internal_routing" only when true; space,
// internal routing and the team block play no part in a personal app.
TEST_F(AppResourceTest, CreateRequestBodiesAndWhatReadRecords) {
  // One row gives a configuration, the create request it must cause and the state that must
  // follow. The body is compared whole, so an extra key fails the test just as a missing one does.
  struct Case {
    const char* name;
    std::string config;
    std::string path;
    json body;
    // Expected state after the apply.
    std::string space;
    bool internal_routing;
    json organization;  // null: none
  };
  // The second row shows that request and state can differ: the space and internal routing are
  // missing from the personal app's body but are still recorded as configured. Dropping them from
  // state would leave a difference in the next plan.
  const Case cases[] = {
      {.name = "personal, only what is required",
       .config = R"({"name": "p-min", "region": "us"})",
       .path = "/apps",
       .body = {{"name", "p-min"}, {"region", "us"}},
       .space = "",
       .internal_routing = false,
       .organization = nullptr},
      {.name = "personal, team-only settings ignored",
       .config =
           R"({"name": "p-ign", "region": "us", "space": "space-1", "internal_routing": true})",
       .path = "/apps",
       .body = {{"name", "p-ign"}, {"region", "us"}},
       .space = "space-1",
       .internal_routing = true,
       .organization = nullptr},
      {.name = "team, only what is required",
       .config = R"({"name": "t-min", "region": "eu", "organization": [{"name": "team-a"}]})",
       .path = "/teams/apps",
       .body = {{"name", "t-min"},
                {"region", "eu"},
                {"team", "team-a"},
                {"personal", false},
                {"locked", false}},
       .space = "",
       .internal_routing = false,
       .organization = json::array({{{"name", "team-a"}, {"locked", false}, {"personal", false}}})},
      {.name = "team, internal routing false is not sent",
       .config = R"({"name": "t-false", "region": "eu", "internal_routing": false,
                     "organization": [{"name": "team-a", "locked": false}]})",
       .path = "/teams/apps",
       .body = {{"name", "t-false"},
                {"region", "eu"},
                {"team", "team-a"},
                {"personal", false},
                {"locked", false}},
       .space = "",
       .internal_routing = false,
       .organization = json::array({{{"name", "team-a"}, {"locked", false}, {"personal", false}}})},
      {.name = "team, everything",
       .config = R"({"name": "t-full", "region": "eu", "stack": "stratova-24", "space": "space-1",
                     "internal_routing": true,
                     "organization": [{"name": "team-b", "locked": true, "personal": true}]})",
       .path = "/teams/apps",
       .body = {{"name", "t-full"},
                {"region", "eu"},
                {"stack", "stratova-24"},
                {"space", "space-1"},
                {"internal_routing", true},
                {"team", "team-b"},
                {"personal", true},
                {"locked", true}},
       .space = "space-1",
       .internal_routing = true,
       .organization = json::array({{{"name", "team-b"}, {"locked", true}, {"personal", true}}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the count of creates would include those of earlier rows that use the same
    // path.
    platform_.ClearRequests();
    StepRunner app(host(), "stratova_app");
    ASSERT_TRUE(app.Apply({.config = c.config}));
    // The path decides between the two kinds of create: a team app goes to /teams/apps, a personal
    // one to /apps.
    const auto creates = platform_.RequestsTo("POST", c.path);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(Body(creates[0]), c.body);
    EXPECT_EQ(app.Attr("space").AsString(), c.space);
    EXPECT_EQ(app.Attr("internal_routing").AsBool(), c.internal_routing);
    // Stays null when there is no team block, to match the null in the table; an empty array would
    // not compare equal to it.
    json organization = nullptr;
    if (app.Attr("organization").Length() > 0) {
      organization = json::array();
      for (const auto& e : app.Attr("organization").Elements()) {
        organization.push_back({{"name", e.GetAttr("name").AsString()},
                                {"locked", e.GetAttr("locked").AsBool()},
                                {"personal", e.GetAttr("personal").AsBool()}});
      }
    }
    EXPECT_EQ(organization, c.organization);
    // A team app's read looks up its lock state; a personal app's does not.
    EXPECT_EQ(platform_.RequestsTo("GET", "/teams/apps/" + app.Id()).empty(),
              c.organization.is_null());
    ASSERT_TRUE(app.Destroy());
  }
}

TEST_F(AppResourceTest, CreateWithoutConfigVarsStillSendsAnEmptyUpdateAndWaits) {
  StepRunner app(host(), "stratova_app");
  ASSERT_TRUE(app.Apply({.config = R"({"name": "bare", "region": "us"})"}));
  const auto requests = RequestsFrom(platform_.Requests(), "POST /apps");
  const std::string initial = platform_.NewestReleaseID("bare");  // the empty update cut none
  EXPECT_TRUE(
      InSteps(FirstLines(requests, 7), {{"POST /apps"},
                                        {"PATCH /apps/bare/config-vars"},
                                        {"GET /apps/bare/releases"},
                                        {"GET /apps/bare/releases/" + initial},
                                        {"GET /apps/bare", "GET /apps/bare/buildpack-installations",
                                         "GET /apps/bare/config-vars"}}));
  EXPECT_EQ(requests[1].body, "{}");
  EXPECT_EQ(requests[2].Header("Range"), kNewestRelease);
  EXPECT_TRUE(StringMap(app.Attr("config_vars")).empty());
  EXPECT_TRUE(StringMap(app.Attr("all_config_vars")).empty());
  ASSERT_TRUE(app.Destroy());
}

TEST_F(AppResourceTest, AcmOnAPersonalAppLogsTheWarningAndIsSwitchedLikeAnyOther) {
  StepRunner app(host(), "stratova_app");
  // The switch is a request of its own after the create, and the warning does not stop it from
  // being sent.
  ASSERT_TRUE(app.Apply({.config = R"({"name": "acm-app", "region": "us", "acm": true})"}));
  EXPECT_EQ(platform_.RequestsTo("POST", "/apps/acm-app/acm").size(), 1u);
  EXPECT_TRUE(app.Attr("acm").AsBool());
  EXPECT_TRUE(provider_.process().WaitForStderr(
      "You ask me to enable ACM for a non-organization app. This will most likely "
      "fail, due to the Stratova constraints (the app has to be scaled to "
      "Standard-1X - state of 28.01.2018)\n"));

  // Setting it to false turns it off with a DELETE on the same app.
  ASSERT_TRUE(app.Apply({.config = R"({"name": "acm-app", "region": "us", "acm": false})"}));
  EXPECT_EQ(platform_.RequestsTo("DELETE", "/apps/acm-app/acm").size(), 1u);
  EXPECT_FALSE(app.Attr("acm").AsBool());
  ASSERT_TRUE(app.Destroy());

  // A refused switch fails the create; the app is recorded all the same.
  platform_.FailOnce("POST", "/apps/acm-two/acm", 422, "invalid_params",
                     "ACM requires a paid dyno type.");
  StepRunner refused(host(), "stratova_app");
  // The app was created before the switch was tried, so it must be in state despite the error.
  // Otherwise the next run would try to create a name that is already taken.
  ASSERT_TRUE(refused.Apply({.config = R"({"name": "acm-two", "region": "us", "acm": true})",
                             .expect_error = "ACM requires a paid dyno type."}));
  EXPECT_THAT(
      ErrorSummaries(refused.diagnostics()),
      ElementsAre("Post " + platform_.URL() + "/apps/acm-two/acm: ACM requires a paid dyno type."));
  EXPECT_EQ(refused.Id(), "acm-two");
  ASSERT_TRUE(refused.Destroy());
}

// The check on the number of teams comes before the create request, so nothing exists afterwards
// and nothing is recorded.
TEST_F(AppResourceTest, RefusedBeforeAnyCallWithTwoTeams) {
  StepRunner app(host(), "stratova_app");
  // Forgets requests made before the apply, so that the empty list further down speaks for the
  // apply alone.
  platform_.ClearRequests();
  ASSERT_TRUE(app.Apply(
      {.config = R"({"name": "two", "region": "us",
                                       "organization": [{"name": "a"}, {"name": "b"}]})",
       .expect_error = "Error Creating Stratova App: Only 1 Stratova Organization is permitted"}));
  EXPECT_THAT(
      ErrorSummaries(app.diagnostics()),
      ElementsAre("Error Creating Stratova App: Only 1 Stratova Organization is permitted"));
  EXPECT_TRUE(platform_.Requests().empty());
  EXPECT_TRUE(app.state().IsNull());
}

// An update that would manage one name in both maps is refused before any
// write of the variables: when the configuration is validated, or, with the
// sensitive map known only at apply, by the update itself. The state keeps
// the prior maps, so the next run proposes the change again.
TEST_F(AppResourceTest, AnUpdateWithADuplicateNameIsRefusedBeforeAnyWrite) {
  provider_.AddSecret("s3cret-dup");
  for (const std::set<std::string>& unknown_at_plan :
       {std::set<std::string>{}, std::set<std::string>{"sensitive_config_vars"}}) {
    SCOPED_TRACE(unknown_at_plan.empty() ? "known when validated" : "known only at apply");
    StepRunner app(host(), "stratova_app");
    ASSERT_TRUE(app.Apply({.config = R"({"name": "dup-up", "region": "us",
                                         "config_vars": {"A": "1"}})"}));
    platform_.ClearRequests();
    ASSERT_TRUE(app.Apply({.config = R"({"name": "dup-up", "region": "us",
                                         "config_vars": {"A": "1"},
                                         "sensitive_config_vars": {"A": "s3cret-dup"}})",
                           .expect_error = "Detected duplicate config vars",
                           .unknown_at_plan = unknown_at_plan}));
    EXPECT_THAT(ErrorSummaries(app.diagnostics()),
                ElementsAre("[ERROR] Detected duplicate config vars: [A]"));
    for (const std::string& line : RequestLines(platform_.Requests())) {
      EXPECT_NE(line, "PATCH /apps/dup-up/config-vars");
    }
    EXPECT_EQ(app.Attr("sensitive_config_vars").Length(), 0u);
    ASSERT_TRUE(app.Destroy());
  }
}

// A change that replaces the app and names a variable in both maps is refused
// when the configuration is validated: refused only by the create, it would
// come after the destroy of the app, and an empty new app would take its place.
TEST_F(AppResourceTest, AReplacementWithADuplicateNameIsRefusedBeforeTheAppIsDestroyed) {
  provider_.AddSecret("s3cret-dup");
  StepRunner app(host(), "stratova_app");
  const char* config = R"({"name": "dup-move", "region": "us", "config_vars": {"A": "1"}})";
  ASSERT_TRUE(app.Apply({.config = config}));
  const std::string uuid = app.Attr("uuid").AsString();
  platform_.ClearRequests();
  ASSERT_TRUE(app.Apply({.config = R"({"name": "dup-move", "region": "eu",
                                       "config_vars": {"A": "1"},
                                       "sensitive_config_vars": {"A": "s3cret-dup"}})",
                         .expect_error = "Detected duplicate config vars"}));
  EXPECT_THAT(ErrorSummaries(app.diagnostics()),
              ElementsAre("[ERROR] Detected duplicate config vars: [A]"));
  EXPECT_THAT(RequestLines(platform_.Requests()), ::testing::IsEmpty());
  EXPECT_EQ(platform_.AppID("dup-move"), uuid);
  EXPECT_EQ(platform_.ConfigVars("dup-move"), (std::map<std::string, std::string>{{"A", "1"}}));

  // Without the duplicate the replacement goes ahead.
  ASSERT_TRUE(app.Apply({.config = R"({"name": "dup-move", "region": "eu",
                                       "config_vars": {"A": "1"}})",
                         .expect_replace = true}));
  EXPECT_NE(platform_.AppID("dup-move"), uuid);
  ASSERT_TRUE(app.Destroy());
}

// The second team of an existing team app is refused before the plan's
// replacement could destroy the app.
TEST_F(AppResourceTest, ASecondTeamOnAnExistingAppIsRefusedBeforeAnythingIsDestroyed) {
  StepRunner app(host(), "stratova_app");
  ASSERT_TRUE(app.Apply(
      {.config = R"({"name": "one-team", "region": "us", "organization": [{"name": "a"}]})"}));
  // The name would be the same after a destroy and a new create. The UUID would not, so it shows
  // that this is still the original app.
  const std::string uuid = app.Attr("uuid").AsString();
  platform_.ClearRequests();
  ASSERT_TRUE(app.Apply(
      {.config = R"({"name": "one-team", "region": "us",
                     "organization": [{"name": "a"}, {"name": "b"}]})",
       .expect_error = "Error Creating Stratova App: Only 1 Stratova Organization is permitted"}));
  // Searching backwards from position 0 can match at the start alone, so this tests for the prefix
  // "GET ": refresh reads are fine, any other method fails.
  for (const std::string& line : RequestLines(platform_.Requests())) {
    EXPECT_EQ(line.rfind("GET ", 0), 0u) << line;
  }
  EXPECT_EQ(platform_.AppID("one-team"), uuid);
  EXPECT_EQ(app.Attr("uuid").AsString(), uuid);
  ASSERT_TRUE(app.Destroy());
}

// A lock switched on the platform, with `locked` left unset, is read back
// without planning a replacement: the app, its add-ons and config vars stay.
TEST_F(AppResourceTest, ALockSwitchedElsewhereWithLockedUnsetPlansNoReplacement) {
  StepRunner app(host(), "stratova_app");
  // The same text is applied twice, so any difference in the second plan comes from the platform
  // and not from the configuration.
  const char* config = R"({"name": "lock-away", "region": "us", "organization": [{"name": "t"}]})";
  ASSERT_TRUE(app.Apply({.config = config}));
  const std::string uuid = app.Attr("uuid").AsString();
  platform_.WithState([](fake::FakeState& s) { (*s.FindApp("lock-away"))["locked"] = true; });
  ASSERT_TRUE(app.Apply({.config = config, .expect_replace = false}));
  // Nothing was applied at all: the refreshed lock gives an empty plan, not an in-place update.
  EXPECT_FALSE(app.last_applied());
  // The platform's value is recorded even though it is not configured, so state shows the real
  // lock.
  EXPECT_TRUE(app.Attr("organization.0.locked").AsBool());
  EXPECT_EQ(platform_.AppID("lock-away"), uuid);

  // Configured, the lock is the user's to keep: a difference replaces as before.
  ASSERT_TRUE(app.Apply({.config = R"({"name": "lock-away", "region": "us",
                                       "organization": [{"name": "t", "locked": false}]})",
                         .expect_replace = true}));
  // A new UUID proves that the app was really destroyed and created again, not just planned that
  // way.
  EXPECT_NE(platform_.AppID("lock-away"), uuid);
  ASSERT_TRUE(app.Destroy());
}

// Failures after the app exists leave it recorded, so the next run continues
// from there instead of creating it again.
TEST_F(AppResourceTest, PostCreateFailuresLeaveTheAppRecorded) {
  struct Case {
    const char* name;
    std::string config;
    std::function<void(fake::FakePlatform&)> fault;
    std::function<std::string(AppResourceTest&)> error;
    std::string contains;  // known before the apply
    bool changed = false;  // the configuration reached the platform before the failure
    std::set<std::string> unknown_at_plan = {};
  };
  const Case cases[] = {
      // Known only at apply: validation refuses a duplicate it can see.
      {"duplicate config var names",
       R"({"name": "dupes", "region": "us", "config_vars": {"A": "1", "B": "2"},
           "sensitive_config_vars": {"B": "s3cret-b", "A": "s3cret-a"}})",
       [](fake::FakePlatform&) {},
       [](AppResourceTest&) {
         return std::string("[ERROR] Detected duplicate config vars: [A B]");
       },
       "Detected duplicate config vars", false, {"sensitive_config_vars"}},
      {"a release that fails",
       R"({"name": "failing", "region": "us", "sensitive_config_vars": {"K": "s3cret-k"}})",
       [](fake::FakePlatform& p) { p.SetReleaseOutcome("failed"); },
       [](AppResourceTest& t) {
         return "Error waiting for new release (" + t.platform_.NewestReleaseID("failing") +
                ") to succeed: unexpected state 'failed', wanted target 'succeeded'. last error: ";
       },
       "to succeed", true},
      {"a refused buildpack", R"({"name": "buildpack", "region": "us", "buildpacks": ["nope"]})",
       [](fake::FakePlatform& p) {
         p.FailOnce("PUT", "/apps/buildpack/buildpack-installations", 422, "invalid_params",
                    "Buildpack nope not found.");
       },
       [](AppResourceTest& t) {
         return "Error updating buildpacks: Put " + t.platform_.URL() +
                "/apps/buildpack/buildpack-installations: Buildpack nope not found.";
       },
       "Error updating buildpacks"},
  };
  provider_.AddSecrets({{"B", "s3cret-b"}, {"A", "s3cret-a"}, {"K", "s3cret-k"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.fault(platform_);
    StepRunner app(host(), "stratova_app");
    ASSERT_TRUE(app.Apply({.config = c.config,
                           .expect_error = c.contains,
                           .changed_despite_error = c.changed,
                           .unknown_at_plan = c.unknown_at_plan}));
    EXPECT_THAT(ErrorSummaries(app.diagnostics()), ElementsAre(c.error(*this)));
    EXPECT_FALSE(app.Id().empty());
    EXPECT_TRUE(platform_.HasApp(app.Id()));
    platform_.SetReleaseOutcome("succeeded");
    ASSERT_TRUE(app.Destroy());
  }
}

// ---- Read

TEST_F(AppResourceTest, ReadKeepsManagedVarsAndReportsOthersOnlyInAllConfigVars) {
  provider_.AddSecrets({{"S", "s3cret-s"}, {"EXTRA", "s3cret-extra"}, {"S2", "s3cret-s-changed"}});
  StepRunner app(host(), "stratova_app");
  // Kept in a variable because the same configuration is applied again at the end to undo the
  // outside changes.
  const std::string config = R"({"name": "vars", "region": "us",
      "config_vars": {"A": "a1", "B": "b1"}, "sensitive_config_vars": {"S": "s3cret-s"}})";
  ASSERT_TRUE(app.Apply({.config = config}));

  // Changed outside the configuration: A changed, B removed, EXTRA added, S changed.
  platform_.SetConfigVar("vars", "A", "a2");
  // Passing no value removes the variable, which is not the same as setting it to an empty string.
  platform_.SetConfigVar("vars", "B", std::nullopt);
  platform_.SetConfigVar("vars", "EXTRA", "s3cret-extra");
  platform_.SetConfigVar("vars", "S", "s3cret-s-changed");
  // Runs the read alone, without a plan or an apply, so the state can be examined before anything
  // is put back.
  auto read = testsupport::ReadResource(host(), "stratova_app", app.state(), app.private_data());
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_TRUE(read->diagnostics.empty());
  // A takes its new value and B is missing, not empty. EXTRA must stay out, because a variable
  // listed here counts as managed and the next plan would want to remove it.
  EXPECT_EQ(StringMap(read->state.GetAttr("config_vars")),
            (std::map<std::string, std::string>{{"A", "a2"}}));
  // A changed sensitive value has to stay in the sensitive map; moving it to the plain one would
  // expose it and show up as a difference in both.
  EXPECT_EQ(StringMap(read->state.GetAttr("sensitive_config_vars")),
            (std::map<std::string, std::string>{{"S", "s3cret-s-changed"}}));
  EXPECT_EQ(StringMap(read->state.GetAttr("all_config_vars")),
            (std::map<std::string, std::string>{
                {"A", "a2"}, {"EXTRA", "s3cret-extra"}, {"S", "s3cret-s-changed"}}));

  // The next run puts the managed ones back and leaves EXTRA alone.
  platform_.ClearRequests();
  ASSERT_TRUE(app.Apply({.config = config}));
  // All three managed variables had drifted, so all three are sent. EXTRA is absent from the body;
  // a null for it would delete a variable that the configuration does not own.
  EXPECT_EQ(Body(platform_.RequestsTo("PATCH", "/apps/vars/config-vars").at(0)),
            json({{"A", "a1"}, {"B", "b1"}, {"S", "s3cret-s"}}));
  EXPECT_EQ(platform_.ConfigVars("vars"),
            (std::map<std::string, std::string>{
                {"A", "a1"}, {"B", "b1"}, {"EXTRA", "s3cret-extra"}, {"S", "s3cret-s"}}));
  ASSERT_TRUE(app.Destroy());
}

TEST_F(AppResourceTest, ReadFailuresComeAsOneErrorList) {
  StepRunner app(host(), "stratova_app");
  ASSERT_TRUE(app.Apply({.config = R"({"name": "lst", "region": "us"})"}));
  StepRunner team(host(), "stratova_app");
  ASSERT_TRUE(team.Apply(
      {.config = R"({"name": "tlst", "region": "us", "organization": [{"name": "t"}]})"}));
  // A personal app moved to a team since: its existence check asks the app's
  // own path, whose answer now names a team, so the read asks for the lock
  // state itself.
  StepRunner moved(host(), "stratova_app");
  ASSERT_TRUE(moved.Apply({.config = R"({"name": "mlst", "region": "us"})"}));
  platform_.WithState([](fake::FakeState& s) {
    json& app = *s.FindApp("mlst");
    const json& t = s.EnsureTeam("t");
    app["organization"] = app["team"] = json{{"id", t["id"]}, {"name", t["name"]}};
  });
  const std::string url = platform_.URL();

  struct Case {
    const char* name;
    StepRunner* app;
    std::vector<std::string> failing;  // GET paths answering 503
    std::string error;
  };
  const Case cases[] = {
      {"buildpacks",
       &app,
       {"/apps/lst/buildpack-installations"},
       "Error retrieving app: 1 error occurred:\n\t* Get " + url +
           "/apps/lst/buildpack-installations: Service unavailable.\n\n"},
      {"buildpacks and config vars",
       &app,
       {"/apps/lst/config-vars", "/apps/lst/buildpack-installations"},
       "Error retrieving app: 2 errors occurred:\n\t* Get " + url +
           "/apps/lst/buildpack-installations: Service unavailable.\n\t* Get " + url +
           "/apps/lst/config-vars: Service unavailable.\n\n"},
      // A team app's existence is checked through the team path, so the
      // lookup itself is the read's to fail; the rest is still tried.
      {"the app lookup",
       &team,
       {"/apps/tlst"},
       "Error retrieving app: 1 error occurred:\n\t* Get " + url +
           "/apps/tlst: Service unavailable.\n\n"},
      // In step order, though the lock state is asked for after the app
      // record and the config vars beside it.
      {"the team app's lock state",
       &moved,
       {"/teams/apps/mlst", "/apps/mlst/config-vars"},
       "Error retrieving app: 2 errors occurred:\n\t* Get " + url +
           "/teams/apps/mlst: Service unavailable.\n\t* Get " + url +
           "/apps/mlst/config-vars: Service unavailable.\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& path : c.failing) {
      fake::Fault fault;
      fault.method = "GET";
      fault.path_prefix = path;
      fault.exact_path = true;
      fault.reply.status = 503;
      fault.reply.body = R"({"id": "unavailable", "message": "Service unavailable."})";
      platform_.AddFault(fault);
    }
    auto read =
        testsupport::ReadResource(host(), "stratova_app", c.app->state(), c.app->private_data());
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_THAT(ErrorSummaries(read->diagnostics), ElementsAre(c.error));
    platform_.ClearFaults();
  }
  ASSERT_TRUE(app.Destroy());
  ASSERT_TRUE(team.Destroy());
  ASSERT_TRUE(moved.Destroy());
}

// ---- Update

TEST_F(AppResourceTest, RenameMovesTheIDBeforeTheLaterSteps) {
  StepRunner app(host(), "stratova_app");
  // A buildpack is configured from the start, so that the second apply changes both the name and
  // the buildpacks and has a step to fail after the rename.
  ASSERT_TRUE(
      app.Apply({.config = R"({"name": "old-name", "region": "us", "buildpacks": ["a"]})"}));

  platform_.ClearRequests();
  // The fault sits on the new name's path. If the buildpack step still used the old name, the
  // fault would not be hit and the expected error would not appear.
  platform_.FailOnce("PUT", "/apps/new-name/buildpack-installations", 422, "invalid_params",
                     "Buildpack b not found.");
  ASSERT_TRUE(app.Apply({.config = R"({"name": "new-name", "region": "us", "buildpacks": ["b"]})",
                         .expect_error = "Error updating buildpacks"}));
  EXPECT_THAT(ErrorSummaries(app.diagnostics()),
              ElementsAre("Error updating buildpacks: Put " + platform_.URL() +
                          "/apps/new-name/buildpack-installations: Buildpack b not found."));
  // The rename itself has to go to the old name, the one the platform knows until this request
  // succeeds.
  EXPECT_EQ(Body(platform_.RequestsTo("PATCH", "/apps/old-name").at(0)),
            json({{"name", "new-name"}}));
  // State must carry the new name even though the apply failed. With "old-name" kept, the next
  // refresh would look for an app that no longer has that name.
  EXPECT_EQ(app.Id(), "new-name");
  EXPECT_EQ(app.Attr("name").AsString(), "new-name");

  // The next run finds the app under its new name and finishes the change.
  ASSERT_TRUE(
      app.Apply({.config = R"({"name": "new-name", "region": "us", "buildpacks": ["b"]})"}));
  EXPECT_EQ(platform_.Buildpacks("new-name"), std::vector<std::string>{"b"});
  // The hostname is derived from the name, so it has to be read again after a rename and not
  // carried over from the earlier state.
  EXPECT_EQ(app.Attr("stratova_hostname").AsString(), "new-name.stratovaapp.com");
  ASSERT_TRUE(app.Destroy());
}

TEST_F(AppResourceTest, UpdateWithNothingForThePlatformStillSendsEmptyUpdates) {
  StepRunner app(host(), "stratova_app");
  // Two buildpacks are set first, so that emptying the list below is a real change and the apply
  // has something to do.
  ASSERT_TRUE(
      app.Apply({.config = R"({"name": "quiet", "region": "us", "buildpacks": ["a", "b"]})"}));
  // Only the buildpacks change; the app update and the config var update go
  // out empty, and the wait for the newest release still happens.
  platform_.ClearRequests();
  ASSERT_TRUE(app.Apply({.config = R"({"name": "quiet", "region": "us", "buildpacks": []})"}));
  // The positions matter below: index 0 is the app update, 1 the buildpacks and 2 the config vars.
  const auto requests = RequestsFrom(platform_.Requests(), "PATCH /apps/quiet");
  EXPECT_THAT(FirstLines(requests, 5),
              ElementsAre("PATCH /apps/quiet", "PUT /apps/quiet/buildpack-installations",
                          "PATCH /apps/quiet/config-vars", "GET /apps/quiet/releases",
                          "GET /apps/quiet/releases/" + platform_.NewestReleaseID("quiet")));
  EXPECT_EQ(requests[0].body, "{}");
  // Clearing the buildpacks takes an explicit empty list. The request is still sent, since leaving
  // it out would keep "a" and "b" installed.
  EXPECT_EQ(Body(requests[1]), json({{"updates", json::array()}}));
  EXPECT_EQ(requests[2].body, "{}");
  EXPECT_TRUE(platform_.Buildpacks("quiet").empty());
  ASSERT_TRUE(app.Destroy());
}

// ---- Delete, exists

// A failed delete keeps the app recorded, so the next run deletes it.
TEST_F(AppResourceTest, DeleteFailureIsReportedAndTheNextDestroyRetries) {
  // Both rows use the same app name, which works because each one ends with a successful destroy.
  struct Case {
    const char* name;
    std::function<void(fake::FakePlatform&)> fault;
    std::string error;  // after "Delete <url>/apps/stays: "
  };
  // The two replies differ in form. A JSON error supplies its own message, while an HTML page has
  // none to offer, so the error text falls back to the status "503 Service Unavailable".
  const Case cases[] = {
      {"refused",
       [](fake::FakePlatform& p) {
         p.FailOnce("DELETE", "/apps/stays", 422, "locked", "App is locked.");
       },
       "App is locked."},
      {"unavailable", [](fake::FakePlatform& p) { p.FailHtml(503, 1, "/apps/stays"); },
       "encountered an error : 503 Service Unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StepRunner app(host(), "stratova_app");
    ASSERT_TRUE(app.Apply({.config = R"({"name": "stays", "region": "us"})"}));
    // A copy of the whole state, so that the comparison after the failure covers each attribute
    // and not just the ID.
    const framework::Value created = app.state();
    c.fault(platform_);
    // Destroy takes no expected error as Apply does; it reports failure by its result, and the
    // message is then checked through the diagnostics.
    EXPECT_FALSE(app.Destroy());
    EXPECT_THAT(
        ErrorSummaries(app.diagnostics()),
        ElementsAre("Error deleting App: Delete " + platform_.URL() + "/apps/stays: " + c.error));
    EXPECT_TRUE(platform_.HasApp("stays"));
    EXPECT_EQ(app.state(), created);
    // Works because the failed attempt left the state in place. Had it been cleared, there would
    // be nothing to delete and the app would remain on the platform.
    ASSERT_TRUE(app.Destroy());
    EXPECT_FALSE(platform_.HasApp("stays"));
  }
}

TEST_F(AppResourceTest, OnlyNotFoundDropsTheAppFromState) {
  StepRunner personal(host(), "stratova_app");
  ASSERT_TRUE(personal.Apply({.config = R"({"name": "gone-p", "region": "us"})"}));
  StepRunner team(host(), "stratova_app");
  ASSERT_TRUE(team.Apply(
      {.config = R"({"name": "gone-t", "region": "us", "organization": [{"name": "t"}]})"}));

  // The two kinds of app are asked for on different paths, so each needs its own fault and its own
  // expected request.
  struct Case {
    const char* name;
    StepRunner* app;
    std::string exists_path;  // where the existence is asked
  };
  for (const Case& c :
       {Case{"personal", &personal, "/apps/gone-p"}, Case{"team", &team, "/teams/apps/gone-t"}}) {
    SCOPED_TRACE(c.name);
    // Any other failure fails the refresh, with the error unchanged.
    platform_.FailOnce("GET", c.exists_path, 401, "unauthorized", "Invalid credentials provided.");
    // A refused login says nothing about whether the app exists. Treating it as "gone" would drop
    // a live app from state and lead the next run to create it again.
    auto failed = testsupport::ReadResource(host(), "stratova_app", c.app->state());
    ASSERT_TRUE(failed.ok());
    EXPECT_THAT(
        ErrorSummaries(failed->diagnostics),
        ElementsAre("Get " + platform_.URL() + c.exists_path + ": Invalid credentials provided."));

    // Removal takes the app's ID, while the runner knows it by name, so the app is looked up by
    // name first and its ID passed on.
    platform_.WithState([&](fake::FakeState& s) {
      s.RemoveApp((*s.FindApp(c.app->Id()))["id"].get<std::string>());
    });
    platform_.ClearRequests();
    auto gone = testsupport::ReadResource(host(), "stratova_app", c.app->state());
    ASSERT_TRUE(gone.ok());
    EXPECT_TRUE(gone->diagnostics.empty());
    // A missing app is not an error: the state becomes null without a diagnostic, and the next
    // plan can create the app anew.
    EXPECT_TRUE(gone->state.IsNull());
    // One request settles it: once the existence check reports the app missing, the lookups for
    // buildpacks and config vars are not made.
    EXPECT_THAT(RequestLines(platform_.Requests()), ElementsAre("GET " + c.exists_path));
  }
}

// ---- Import

// What the platform does not keep cannot come back with an import: whether a
// team app was created as personal, and the internal routing asked of a
// personal app. Both force replacement, which destroys the app; left out of
// the configuration, as the import note advises, they plan none.
TEST_F(AppResourceTest, TheImportNoteNamesWhatAnImportCannotReadBack) {
  const testsupport::ImportGap gaps[] = {
      {.attribute = "organization",
       .config = R"({"name": "imp-p", "region": "eu",
                     "organization": [{"name": "team-i", "personal": true}]})",
       .advised = R"({"name": "imp-p", "region": "eu", "organization": [{"name": "team-i"}]})",
       .note_names = "`personal`"},
      {.attribute = "internal_routing",
       .config = R"({"name": "imp-r", "region": "eu", "internal_routing": true})",
       .advised = R"({"name": "imp-r", "region": "eu"})",
       .note_names = "`internal_routing`"},
  };
  for (const testsupport::ImportGap& gap : gaps) {
    SCOPED_TRACE(gap.attribute);
    StepRunner app(host(), "stratova_app");
    ASSERT_TRUE(app.Apply({.config = gap.config}));
    ASSERT_TRUE(app.ImportAndVerify({.id = app.Id(), .ignore = {gap.attribute}}));
    app.AdoptImported();
    EXPECT_TRUE(testsupport::ShowsImportGap(host(), "stratova_app", app.state(), gap));
    ASSERT_TRUE(app.Apply({.config = gap.advised, .expect_replace = false}));
    ASSERT_TRUE(app.Destroy());
  }
}

TEST_F(AppResourceTest, ImportOfATeamAppByUUIDRecordsItsTeam) {
  StepRunner app(host(), "stratova_app");
  // The team block gives the name alone, so `locked` and `personal` must come back as false, the
  // same values the import is expected to record.
  ASSERT_TRUE(app.Apply({.config = R"({"name": "imp-t", "region": "eu", "internal_routing": true,
                                       "organization": [{"name": "team-i"}]})"}));
  // Nothing is ignored in this comparison: without config vars or buildpacks, the imported state
  // can match the created one completely.
  ASSERT_TRUE(app.ImportAndVerify({.id = platform_.AppID("imp-t")}));
  EXPECT_EQ(app.imported().GetAttr("id").AsString(), "imp-t");
  EXPECT_TRUE(app.imported().GetAttr("internal_routing").AsBool());
  const auto organization = app.imported().GetAttr("organization").Elements();
  // Guards the indexing below, which would read past the end if the import recorded no team.
  ASSERT_EQ(organization.size(), 1u);
  EXPECT_EQ(organization[0].GetAttr("name").AsString(), "team-i");
  EXPECT_FALSE(organization[0].GetAttr("locked").AsBool());
  EXPECT_FALSE(organization[0].GetAttr("personal").AsBool());

  EXPECT_TRUE(
      app.ImportAndVerify({.id = "no-such-app", .expect_error = "Couldn't find that app."}));
  ASSERT_TRUE(app.Destroy());
}

}  // namespace
