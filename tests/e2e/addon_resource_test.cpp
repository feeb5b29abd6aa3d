// The add-on resource through the real binary: what create, update and delete
// send, the provisioning wait, how the plan reads back, the name rule, and
// what each failure leaves behind. The step runner checks on every Apply that
// the next plan is empty.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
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
using testsupport::RequestsFrom;
using testsupport::Step;
using testsupport::StepRunner;

using fake::Body;

// The helpers reach into the fake platform's state directly instead of going through the provider,
// so a test can compare what the provider reports with what the platform really holds, or change
// the platform behind the provider's back.
class AddonResourceTest : public testsupport::ResourceTest {
 public:
  void SetUp() override {
    platform_.CreateApp("addon-app");
    ResourceTest::SetUp();
  }

  // The add-on as the platform holds it (null when there is none).
  json PlatformAddon(const std::string& id) {
    // The add-on is looked up with find because operator[] would insert a missing one. The result
    // is a copy taken inside the callback, so later changes on the platform need a new call to be
    // seen.
    json out = nullptr;
    platform_.WithState([&](fake::FakeState& s) {
      auto& addons = s.objects["addons"];
      if (auto it = addons.find(id); it != addons.end()) out = it->second;
    });
    return out;
  }
  // Changes the add-on's plan as someone outside the configuration would.
  void SetPlatformPlan(const std::string& id, const std::string& plan) {
    // The ID must belong to an existing add-on: operator[] would otherwise create a new entry that
    // holds nothing but a plan name.
    platform_.WithState(
        [&](fake::FakeState& s) { s.objects["addons"][id]["plan"]["name"] = plan; });
  }
  // The address under the app, used by the wait, the update and the delete. The plain read goes to
  // /addons/<id> instead. It fits just those add-ons whose configuration names the app as
  // "addon-app".
  std::string Path(const std::string& id) { return "/apps/addon-app/addons/" + id; }
};

// ---- The whole life

TEST_F(AddonResourceTest, LivesThroughCreateUpdateImportReplaceAndDestroy) {
  // One runner carries its state from step to step, so the steps depend on their order: each
  // configuration is judged against what the previous step left.
  StepRunner addon(host(), "stratova_addon");
  ASSERT_TRUE(addon.Apply(Step::Config(R"({"app": "addon-app", "plan": "svc:basic",
                                           "name": "my-svc", "config": {"region": "eu"}})")));
  // Kept in a variable because the replacement below gives the runner a new ID while the old one
  // is still needed for the checks.
  const std::string id = addon.Id();
  ASSERT_FALSE(PlatformAddon(id).is_null());

  // The create call, the wait over two "provisioning" looks, the read.
  const auto creates = RequestsFrom(platform_.Requests(), "POST /apps/addon-app/addons");
  std::vector<std::string> lines = RequestLines(creates);
  // More requests follow the create, as the runner goes on to check the next plan, so the list is
  // cut to the create's own five. The size check comes first because resize would pad a shorter
  // list with empty lines.
  ASSERT_GE(lines.size(), 5u);
  lines.resize(5);
  // There are three looks for two "provisioning" answers: the third finds the add-on ready and
  // ends the wait.
  EXPECT_THAT(lines, ElementsAre("POST /apps/addon-app/addons", "GET " + Path(id),
                                 "GET " + Path(id), "GET " + Path(id), "GET /addons/" + id));
  // The whole body is compared, so a key sent by mistake fails the test as well as a missing one.
  // "confirm" repeats the app.
  EXPECT_EQ(Body(creates[0]), json({{"confirm", "addon-app"},
                                    {"plan", "svc:basic"},
                                    {"name", "my-svc"},
                                    {"config", {{"region", "eu"}}}}));
  EXPECT_EQ(addon.Attr("app").AsString(), "addon-app");
  EXPECT_EQ(addon.Attr("plan").AsString(), "svc:basic");
  EXPECT_EQ(addon.Attr("name").AsString(), "my-svc");
  // The fake platform's provider_id is "resource-" plus what follows the first 24 characters of
  // the add-on's ID.
  EXPECT_EQ(addon.Attr("provider_id").AsString(), "resource-" + id.substr(24));
  EXPECT_EQ(addon.Attr("config_vars").AsStringList(), std::vector<std::string>{"SVC_URL"});

  // A new plan alone: no "name" in the request.
  platform_.ClearRequests();
  // A plan change must be made in place. With a replacement the ID would change and the patch
  // expected at Path(id) would never come.
  ASSERT_TRUE(addon.Apply(Step::Config(R"({"app": "addon-app", "plan": "svc:pro",
                                           "name": "my-svc", "config": {"region": "eu"}})")
                              .ExpectingReplace(false)));
  auto patches = platform_.RequestsTo("PATCH", Path(id));
  // Asserted, not just expected, because the next line indexes the first patch.
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(Body(patches[0]), json({{"plan", "svc:pro"}}));
  EXPECT_EQ(PlatformAddon(id)["plan"]["name"], "svc:pro");

  // A new name alone: the plan goes as the empty text, which keeps it.
  platform_.ClearRequests();
  ASSERT_TRUE(addon.Apply(Step::Config(R"({"app": "addon-app", "plan": "svc:pro",
                                           "name": "renamed", "config": {"region": "eu"}})")
                              .ExpectingReplace(false)));
  patches = platform_.RequestsTo("PATCH", Path(id));
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(Body(patches[0]), json({{"name", "renamed"}, {"plan", ""}}));
  // Shows on the platform's side that the empty plan in the request left "svc:pro" alone.
  EXPECT_EQ(PlatformAddon(id)["plan"]["name"], "svc:pro");
  EXPECT_EQ(addon.Attr("name").AsString(), "renamed");

  // The options of the create request cannot be read back.
  ASSERT_TRUE(addon.ImportAndVerify({.id = id, .ignore = {"config"}}));
  // An import has no earlier state to take the options from, so they stay null while the runner's
  // state holds region "eu". This is why the comparison above has to leave config out.
  EXPECT_TRUE(addon.imported().GetAttr("config").IsNull());

  // New options make a new add-on: the old one goes first.
  platform_.ClearRequests();
  ASSERT_TRUE(addon.Apply(Step::Config(R"({"app": "addon-app", "plan": "svc:pro",
                                           "name": "renamed", "config": {"region": "us"}})")
                              .ExpectingReplace()));
  const std::string new_id = addon.Id();
  EXPECT_NE(new_id, id);
  EXPECT_TRUE(PlatformAddon(id).is_null());
  // Starting at the delete skips whatever requests the apply made before it, so the first two
  // lines show the order of the replacement.
  lines = RequestLines(RequestsFrom(platform_.Requests(), "DELETE " + Path(id)));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "DELETE " + Path(id));
  EXPECT_EQ(lines[1], "POST /apps/addon-app/addons");
  // The create for the replacement carries the new region. at(0) throws if no create was recorded,
  // where [0] would be undefined behaviour.
  EXPECT_EQ(Body(platform_.RequestsTo("POST", "/apps/addon-app/addons").at(0))["config"],
            json({{"region", "us"}}));

  platform_.ClearRequests();
  ASSERT_TRUE(addon.Destroy());
  // Destroying takes a single request: the provider neither reads the add-on first nor looks again
  // afterwards.
  EXPECT_THAT(RequestLines(platform_.Requests()), ElementsAre("DELETE " + Path(new_id)));
  EXPECT_TRUE(PlatformAddon(new_id).is_null());
}

// Keys left out when not set; an empty config is not sent; without a name the
// platform's own is read back.
TEST_F(AddonResourceTest, CreateSendsOnlyWhatIsSet) {
  struct Case {
    const char* name;
    std::string config;
    json body;
  };
  // The first two cases expect the same body: an empty config map must look to the platform just
  // like one that was never set.
  const Case cases[] = {
      {"app and plan",
       R"({"app": "addon-app", "plan": "svc"})",
       {{"confirm", "addon-app"}, {"plan", "svc"}}},
      {"an empty config",
       R"({"app": "addon-app", "plan": "svc", "config": {}})",
       {{"confirm", "addon-app"}, {"plan", "svc"}}},
      {"name and config",
       R"({"app": "addon-app", "plan": "svc:basic", "name": "named", "config": {"a": "1", "b": "2"}})",
       {{"confirm", "addon-app"},
        {"plan", "svc:basic"},
        {"name", "named"},
        {"config", {{"a", "1"}, {"b", "2"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the creates of earlier cases would be counted too and the check for exactly one
    // would fail.
    platform_.ClearRequests();
    StepRunner addon(host(), "stratova_addon");
    ASSERT_TRUE(addon.Apply(Step::Config(c.config)));
    const auto creates = platform_.RequestsTo("POST", "/apps/addon-app/addons");
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(Body(creates[0]), c.body);
    // Compared with the platform's value because the first two cases set no name; their names
    // exist only once the platform has made them up.
    EXPECT_EQ(addon.Attr("name").AsString(), PlatformAddon(addon.Id())["name"]);
    ASSERT_TRUE(addon.Destroy());
  }
}

// Config values may be passwords: the create's debug line names the keys and
// masks every value, and the secret scan at the end finds the password in no
// line (the HTTP dumps mask a member named password themselves).
TEST_F(AddonResourceTest, ConfigValuesAreMaskedInTheCreateLine) {
  provider_.AddSecret("addon-password-81c2");
  StepRunner addon(host(), "stratova_addon");
  ASSERT_TRUE(addon.Apply(Step::Config(R"({"app": "addon-app", "plan": "svc:basic",
      "config": {"password": "addon-password-81c2", "region": "eu"}})")));
  EXPECT_TRUE(provider_.process().WaitForStderr(
      "[DEBUG] Addon create configuration: addon-app, {Config:map[password:xxxxx region:xxxxx] "
      "Confirm:addon-app Name: Plan:svc:basic}"));
  EXPECT_EQ(Body(platform_.RequestsTo("POST", "/apps/addon-app/addons").at(0))["config"],
            json({{"password", "addon-password-81c2"}, {"region", "eu"}}));
  ASSERT_TRUE(addon.Destroy());
}

// ---- Read

TEST_F(AddonResourceTest, PlanReadsBackAsConfigured) {
  // Only the service named: the platform's plan, whichever it is, reads back
  // as the service.
  StepRunner service_only(host(), "stratova_addon");
  const std::string service_config = R"({"app": "addon-app", "plan": "svc"})";
  ASSERT_TRUE(service_only.Apply(Step::Config(service_config)));
  // The platform turns the bare service "svc" into the plan "svc:hobby", yet the state keeps
  // "svc". Storing the full name would make the next plan show a difference from the
  // configuration.
  EXPECT_EQ(PlatformAddon(service_only.Id())["plan"]["name"], "svc:hobby");
  EXPECT_EQ(service_only.Attr("plan").AsString(), "svc");
  // Even a move to another plan of the same service must not show: the read below still gives
  // "svc", and applying the same configuration again finds nothing to do.
  SetPlatformPlan(service_only.Id(), "svc:pro");
  auto read = testsupport::ReadResource(host(), "stratova_addon", service_only.state());
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read->state.GetAttr("plan").AsString(), "svc");
  ASSERT_TRUE(service_only.Apply(Step::Config(service_config)));
  EXPECT_FALSE(service_only.last_applied());

  // After an import nothing is held yet: the whole name.
  ASSERT_TRUE(service_only.ImportAndVerify({.id = service_only.Id(), .ignore = {"plan"}}));
  EXPECT_EQ(service_only.imported().GetAttr("plan").AsString(), "svc:pro");

  // A plan named: the platform's whole name, so a change made elsewhere
  // shows, and the next apply puts the configured plan back.
  StepRunner with_plan(host(), "stratova_addon");
  const std::string plan_config = R"({"app": "addon-app", "plan": "svc:basic"})";
  ASSERT_TRUE(with_plan.Apply(Step::Config(plan_config)));
  SetPlatformPlan(with_plan.Id(), "svc:pro");
  read = testsupport::ReadResource(host(), "stratova_addon", with_plan.state());
  ASSERT_TRUE(read.ok()) << read.error().message();
  // The opposite of the case above: with "svc:basic" in the state, the outside change to "svc:pro"
  // comes through.
  EXPECT_EQ(read->state.GetAttr("plan").AsString(), "svc:pro");
  platform_.ClearRequests();
  // The drift is corrected in place, with a patch that carries the plan alone because no name is
  // being changed.
  ASSERT_TRUE(with_plan.Apply(Step::Config(plan_config).ExpectingReplace(false)));
  EXPECT_EQ(Body(platform_.RequestsTo("PATCH", Path(with_plan.Id())).at(0)),
            json({{"plan", "svc:basic"}}));
  EXPECT_EQ(PlatformAddon(with_plan.Id())["plan"]["name"], "svc:basic");

  ASSERT_TRUE(service_only.Destroy());
  ASSERT_TRUE(with_plan.Destroy());
}

// `app` forces replacement, so the app given by its ID stays as written; any
// other form reads back as the app's name.
TEST_F(AddonResourceTest, AppGivenByItsIDStaysAsWritten) {
  std::string app_id;
  // The ID is taken from the platform's own record of the app, since the fixture knows the app
  // just by its name.
  platform_.WithState([&](fake::FakeState& s) { app_id = (*s.FindApp("addon-app"))["id"]; });
  StepRunner addon(host(), "stratova_addon");
  const std::string config = json({{"app", app_id}, {"plan", "svc"}}).dump();
  ASSERT_TRUE(addon.Apply(Step::Config(config)));
  EXPECT_EQ(addon.Attr("app").AsString(), app_id);
  // The ID goes into both the address and "confirm" as written in the configuration, without being
  // turned into the name first.
  EXPECT_EQ(Body(platform_.RequestsTo("POST", "/apps/" + app_id + "/addons").at(0))["confirm"],
            app_id);
  // An import has no written form to keep, so app reads back as "addon-app" while the runner holds
  // the ID. The plan differs for its own reason: the import gives the full name.
  ASSERT_TRUE(addon.ImportAndVerify({.id = addon.Id(), .ignore = {"app", "plan"}}));
  EXPECT_EQ(addon.imported().GetAttr("app").AsString(), "addon-app");
  ASSERT_TRUE(addon.Apply(Step::Config(config)));
  // Had the read swapped the ID for the name, this second apply would have replaced the add-on.
  EXPECT_FALSE(addon.last_applied());
  // Saved before the destroy, after which the runner has no add-on to take it from. The delete
  // also uses the app's ID in its address, so Path() would not match it.
  const std::string id = addon.Id();
  ASSERT_TRUE(addon.Destroy());
  EXPECT_EQ(platform_.RequestsTo("DELETE", "/apps/" + app_id + "/addons/" + id).size(), 1u);
}

// What an import cannot bring back: the options of the create (`config`),
// which the platform never reports, and the form that named the app (`app`
// comes back as the app's name). Both force replacement, which destroys the
// add-on and its data; configured as the import note advises, an imported
// add-on plans none. The advice is for as long as the add-on is kept: after
// an apply as advised, the attribute set again still replaces it.
TEST_F(AddonResourceTest, TheImportNoteNamesWhatAnImportCannotReadBack) {
  std::string app_id;
  platform_.WithState([&](fake::FakeState& s) { app_id = (*s.FindApp("addon-app"))["id"]; });
  const std::string advised = R"({"app": "addon-app", "plan": "svc:basic"})";
  const testsupport::ImportGap gaps[] = {
      {.attribute = "config",
       .config = R"({"app": "addon-app", "plan": "svc:basic", "config": {"region": "eu"}})",
       .advised = advised,
       .note_names = "`config`"},
      {.attribute = "app",
       .config = json({{"app", app_id}, {"plan", "svc:basic"}}).dump(),
       .advised = advised,
       .note_names = "`app`"},
  };
  for (const testsupport::ImportGap& gap : gaps) {
    SCOPED_TRACE(gap.attribute);
    StepRunner addon(host(), "stratova_addon");
    ASSERT_TRUE(addon.Apply(Step::Config(gap.config)));
    ASSERT_TRUE(addon.ImportAndVerify({.id = addon.Id(), .ignore = {gap.attribute}}));
    addon.AdoptImported();
    EXPECT_TRUE(testsupport::ShowsImportGap(host(), "stratova_addon", addon.state(), gap));
    ASSERT_TRUE(addon.Apply(Step::Config(gap.advised).ExpectingReplace(false)));
    EXPECT_TRUE(testsupport::ShowsImportGap(host(), "stratova_addon", addon.state(), gap));
    ASSERT_TRUE(addon.Destroy());
  }
}

// ---- Validation

TEST_F(AddonResourceTest, CustomNameRule) {
  // After "got " comes the name itself, not its length, which is why the cases append the whole
  // text.
  const std::string length = "expected length of name to be in the range (1 - 256), got ";
  const std::string pattern =
      "invalid value for name (Invalid custom addon name: must start with a letter and can only "
      "contain lowercase letters, numbers, and dashes)";
  struct Case {
    const char* what;
    std::string name;
    std::vector<std::string> errors;
  };
  // One dot and 256 letters make 257 characters, so this name breaks the length limit and the
  // pattern at once.
  const std::string long_dotted = "." + std::string(256, 'a');
  // The cases fix both edges of the length range, 256 passing and 257 failing, and the order of
  // the errors when both rules fail: length first, then pattern. A single letter fits the length
  // range but not the pattern, which needs a second character. Capitals and underscores are
  // accepted.
  const Case cases[] = {
      {"one letter", "a", {pattern}},
      {"a letter and a digit", "a1", {}},
      {"capitals and underscores", "My_Addon-2", {}},
      {"a leading digit", "1addon", {pattern}},
      {"a dot", "my.addon", {pattern}},
      {"a blank", "my addon", {pattern}},
      {"256 characters", std::string(256, 'a'), {}},
      {"257 characters", std::string(257, 'a'), {length + std::string(257, 'a')}},
      {"too long and a dot", long_dotted, {length + long_dotted, pattern}},
      {"empty", "", {length, pattern}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto errors = addontest::ValidationErrors(
        host(), "stratova_addon",
        json({{"app", "addon-app"}, {"plan", "svc"}, {"name", c.name}}).dump());
    // Tells a validation that could not be run from one that ran and found errors, which are
    // compared next.
    ASSERT_TRUE(errors.ok()) << errors.error().message();
    EXPECT_EQ(*errors, c.errors);
  }
  EXPECT_TRUE(platform_.RequestsTo("POST", "/apps/addon-app/addons").empty());
}

// ---- Failures

// Once the create call has answered, the add-on is recorded under its ID,
// whatever the wait then finds.
TEST_F(AddonResourceTest, FailedProvisioningLeavesTheAddonRecorded) {
  // The expected error is a function because it quotes the add-on's ID, which exists only after
  // the create has run.
  struct Case {
    const char* name;
    std::function<void(fake::FakePlatform&)> fault;
    std::function<std::string(const std::string& id, const std::string& url)> error;
  };
  const Case cases[] = {
      {"another state",
       [](fake::FakePlatform& p) { p.SetAddonProvisioningOutcome("deprovisioned"); },
       [](const std::string& id, const std::string&) {
         return "Error waiting for Addon (" + id +
                ") to be provisioned: unexpected state 'deprovisioned', wanted target "
                "'provisioned'. last error: ";
       }},
      {"a failing look",
       [](fake::FakePlatform& p) {
         // The method and the prefix confine this fault to the looks of the wait: the create is a
         // POST, and the closing read goes to /addons/ without the app. Unlike FailOnce, it stays
         // until ClearFaults.
         fake::Fault fault;
         fault.method = "GET";
         fault.path_prefix = "/apps/addon-app/addons/";
         fault.reply.status = 503;
         fault.reply.body = R"({"id": "unavailable", "message": "Service unavailable."})";
         p.AddFault(fault);
       },
       [](const std::string& id, const std::string& url) {
         return "Error waiting for Addon (" + id +
                ") to be provisioned: Error retrieving addon: Get " + url +
                "/apps/addon-app/addons/" + id + ": Service unavailable.";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.fault(platform_);
    StepRunner addon(host(), "stratova_addon");
    const std::string config = R"({"app": "addon-app", "plan": "svc"})";
    // The add-on was created before the wait failed.
    ASSERT_TRUE(addon.Apply(
        {.config = config, .expect_error = "to be provisioned", .changed_despite_error = true}));
    ASSERT_FALSE(addon.Id().empty());
    EXPECT_THAT(ErrorSummaries(addon.diagnostics()),
                ElementsAre(c.error(addon.Id(), platform_.URL())));
    EXPECT_FALSE(PlatformAddon(addon.Id()).is_null());

    // Read back, the recorded add-on matches the configuration: the provider
    // plans no change (a host may still replace it as tainted).
    platform_.SetAddonProvisioningOutcome("provisioned");
    // Both kinds of trouble are undone whichever case ran, so that the apply below can succeed and
    // the next case starts from a working platform.
    platform_.ClearFaults();
    ASSERT_TRUE(addon.Apply(Step::Config(config)));
    // The failed create must have stored enough for the plan to come out empty; otherwise this
    // apply would change the add-on or make a second one.
    EXPECT_FALSE(addon.last_applied());
    ASSERT_TRUE(addon.Destroy());
  }
}

// The counterpart of the test above: here the create call itself is refused, so there is no ID to
// record and the state must stay null.
TEST_F(AddonResourceTest, RefusedCreateRecordsNothing) {
  StepRunner addon(host(), "stratova_addon");
  ASSERT_TRUE(addon.Apply(Step::Config(R"({"app": "no-such-app", "plan": "svc"})")
                              .ExpectingError("Couldn't find that app.")));
  EXPECT_THAT(
      ErrorSummaries(addon.diagnostics()),
      ElementsAre("Post " + platform_.URL() + "/apps/no-such-app/addons: Couldn't find that app."));
  EXPECT_TRUE(addon.state().IsNull());
}

TEST_F(AddonResourceTest, ReadUpdateAndDeleteFailuresAreReported) {
  // The create's closing read.
  platform_.FailOnce("GET", "/addons/", 503, "unavailable", "Service unavailable.");
  // The failure set up above matches addresses that start with /addons/, so the wait's looks under
  // /apps/ pass and the add-on is fully provisioned before the closing read fails.
  StepRunner addon(host(), "stratova_addon");
  ASSERT_TRUE(addon.Apply({.config = R"({"app": "addon-app", "plan": "svc:basic"})",
                           .expect_error = "Error retrieving addon",
                           .changed_despite_error = true}));
  const std::string id = addon.Id();
  ASSERT_FALSE(id.empty());
  EXPECT_THAT(ErrorSummaries(addon.diagnostics()),
              ElementsAre("Error retrieving addon: Get " + platform_.URL() + "/addons/" + id +
                          ": Service unavailable."));
  // Brings the runner back to an error-free state with "svc:basic", the starting point for the
  // failed update that follows.
  ASSERT_TRUE(addon.Apply(Step::Config(R"({"app": "addon-app", "plan": "svc:basic"})")));

  platform_.FailOnce("PATCH", Path(id), 422, "invalid_params", "Plan svc:nope not found.");
  ASSERT_TRUE(addon.Apply(
      Step::Config(R"({"app": "addon-app", "plan": "svc:nope"})").ExpectingError("not found")));
  EXPECT_THAT(ErrorSummaries(addon.diagnostics()),
              ElementsAre("Patch " + platform_.URL() + Path(id) + ": Plan svc:nope not found."));
  // The refused patch must leave the platform's plan as it was; otherwise the retry below would
  // prove nothing.
  EXPECT_EQ(PlatformAddon(id)["plan"]["name"], "svc:basic");
  // The next run still sees the plan to change.
  platform_.ClearRequests();
  // The failure was good for one request, and the fake platform itself accepts "svc:nope", so the
  // same configuration now goes through. One patch is sent, which shows that the failed update did
  // not store the new plan as if it had been applied.
  ASSERT_TRUE(addon.Apply(Step::Config(R"({"app": "addon-app", "plan": "svc:nope"})")));
  EXPECT_EQ(platform_.RequestsTo("PATCH", Path(id)).size(), 1u);
  EXPECT_EQ(PlatformAddon(id)["plan"]["name"], "svc:nope");

  platform_.FailOnce("DELETE", Path(id), 422, "locked", "Add-on is locked.");
  EXPECT_FALSE(addon.Destroy());
  EXPECT_THAT(ErrorSummaries(addon.diagnostics()),
              ElementsAre("Error deleting addon: Delete " + platform_.URL() + Path(id) +
                          ": Add-on is locked."));
  // After a failed delete the add-on still exists, so the error must reach the user instead of the
  // resource quietly counting as gone.
  EXPECT_FALSE(PlatformAddon(id).is_null());
}

// ---- Exists

TEST_F(AddonResourceTest, OnlyNotFoundDropsTheAddonFromState) {
  StepRunner addon(host(), "stratova_addon");
  ASSERT_TRUE(addon.Apply(Step::Config(R"({"app": "addon-app", "plan": "svc"})")));
  const std::string id = addon.Id();

  platform_.FailOnce("GET", "/addons/" + id, 401, "unauthorized", "Invalid credentials provided.");
  auto failed = testsupport::ReadResource(host(), "stratova_addon", addon.state());
  // The call itself succeeds; the provider's failure is in the diagnostics, so both have to be
  // looked at.
  ASSERT_TRUE(failed.ok()) << failed.error().message();
  // This error lacks the "Error retrieving addon" prefix that a failed closing read has, because
  // it comes from the existence check that runs before the read.
  EXPECT_THAT(
      ErrorSummaries(failed->diagnostics),
      ElementsAre("Get " + platform_.URL() + "/addons/" + id + ": Invalid credentials provided."));

  // Removes the add-on behind the provider's back, so the next lookup gets a genuine not-found
  // answer from the platform.
  platform_.WithState([&](fake::FakeState& s) { s.objects["addons"].erase(id); });
  platform_.ClearRequests();
  auto gone = testsupport::ReadResource(host(), "stratova_addon", addon.state());
  ASSERT_TRUE(gone.ok()) << gone.error().message();
  EXPECT_THAT(gone->diagnostics, IsEmpty());
  // A null state without an error means the resource is gone and can be planned anew. Treating the
  // 401 above the same way would lead to a second add-on.
  EXPECT_TRUE(gone->state.IsNull());
  // One request instead of the usual two: once the existence check finds nothing, the read is not
  // attempted.
  EXPECT_THAT(RequestLines(platform_.Requests()), ElementsAre("GET /addons/" + id));
}

// ---- The data source

TEST_F(AddonResourceTest, DataSourceReportsTheAddonByName) {
  const std::string id = platform_.CreateAddon("addon-app", "db:premium", "ds-db");
  framework::Value state;
  ASSERT_TRUE(host().ReadDataSource("stratova_addon", R"({"name": "ds-db"})", &state));
  // The whole state is compared. It has no config attribute, unlike the resource's.
  EXPECT_EQ(json::parse(framework::EncodeJson(state)),
            json({{"id", id},
                  {"name", "ds-db"},
                  {"app", "addon-app"},
                  {"plan", "db:premium"},
                  {"provider_id", "resource-" + id.substr(24)},
                  {"config_vars", {"DB_URL"}}}));

  // Never shortened, also for an add-on made by naming the service alone.
  platform_.CreateAddon("addon-app", "cache", "ds-cache");
  ASSERT_TRUE(host().ReadDataSource("stratova_addon", R"({"name": "ds-cache"})", &state));
  // A resource configured with the bare service would show "cache" here; a data source has no
  // configured plan to match, so it gives the full name.
  EXPECT_EQ(state.GetAttr("plan").AsString(), "cache:hobby");

  // No state is asked for, as the lookup is meant to fail; the call returns true when the expected
  // error appears.
  ASSERT_TRUE(host().ReadDataSource("stratova_addon", R"({"name": "nope"})", nullptr,
                                    "Error retrieving addon"));
  EXPECT_THAT(ErrorSummaries(host().diagnostics()),
              ElementsAre("Error retrieving addon: Get " + platform_.URL() +
                          "/addons/nope: Couldn't find that add-on."));
}

}  // namespace
