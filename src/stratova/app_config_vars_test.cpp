#include "stratova/app_config_vars.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "framework/resource_data.h"
#include "stratova/app_buildpacks.h"
#include "stratova/config.h"
#include "stratova/config_var_maps.h"
#include "support/fake_dependencies.h"
#include "support/fake_log.h"
#include "support/fake_platform.h"
#include "support/fake_platform_state.h"

namespace stratova {
namespace {

using framework::Attribute;
using framework::Value;
using nlohmann::json;
using ::testing::ElementsAre;

// A Service against a fresh fake platform holding the app "app".
class ConfigVarsTest : public ::testing::Test {
 public:
  // The URL has to be set before initializeAPI, and client() dereferences the Api, so no test can
  // use it earlier.
  void SetUp() override {
    platform_.CreateApp("app");
    config_.URL = platform_.URL();
    config_.initializeAPI();
  }
  const apiclient::Service& client() { return *config_.Api; }
  std::string NewestRelease() {
    std::string id;
    // The fake keeps releases under the app's id, not its name, with the newest last. Reading its
    // state directly sends no request of its own.
    platform_.WithState([&](fake::FakeState& s) {
      id = s.releases[(*s.FindApp("app"))["id"].get<std::string>()].back()["id"];
    });
    return id;
  }

  fake::FakePlatform platform_;
  testsupport::FakeDependencies deps_;
  Config config_ = NewConfig(deps_.get());
  testsupport::FakeClock& clock_ = deps_.clock;
};

TEST_F(ConfigVarsTest, UpdateSendsOldNamesAsNullThenTheNewOnesAndWaitsForTheNewestRelease) {
  platform_.SetConfigVar("app", "A", "1");
  platform_.SetConfigVar("app", "B", "2");
  // The release reports "pending" twice and then "succeeded", which makes three polls. With the
  // update and the release list that is the five requests expected below.
  platform_.SetReleasePendingPolls(2);
  // Leaves only the requests of the update itself to be counted.
  platform_.ClearRequests();
  ASSERT_TRUE(
      updateConfigVars("app", client(), {{"A", "1"}, {"B", "2"}}, {{"B", "3"}, {"C", "4"}}, clock_)
          .ok());

  const auto requests = platform_.Requests();
  const std::string release = NewestRelease();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].method + " " + requests[0].path, "PATCH /apps/app/config-vars");
  // A is only in the old map and goes as null. B is in both and appears once, with its new value
  // and no null.
  EXPECT_EQ(json::parse(requests[0].body), json({{"A", nullptr}, {"B", "3"}, {"C", "4"}}));
  EXPECT_EQ(requests[1].path, "/apps/app/releases");
  EXPECT_EQ(requests[1].Header("Range"), "version ..; max=1,order=desc");
  // Every poll must ask for the release that the list call returned.
  for (size_t i = 2; i < 5; ++i) EXPECT_EQ(requests[i].path, "/apps/app/releases/" + release);
  EXPECT_EQ(platform_.ConfigVars("app"), (VarMap{{"B", "3"}, {"C", "4"}}));
  EXPECT_EQ(platform_.ReleaseStatuses("app").back(), "succeeded");
}

TEST_F(ConfigVarsTest, UpdateFailuresNameTheStep) {
  const std::string url = platform_.URL();
  struct Case {
    const char* name;
    std::function<void(fake::FakePlatform&)> fault;
    // Functions, not strings, because one message holds the ID of a release that exists only after
    // the update has run.
    std::function<std::string(ConfigVarsTest&)> capitalised, lower_case;
    bool change = true;  // whether the update changes anything (and so cuts a release)
  };
  const Case cases[] = {
      {"the update is refused",
       [](fake::FakePlatform& p) {
         p.FailOnce("PATCH", "/apps/app/config-vars", 422, "invalid_params", "Bad name.");
       },
       [&](ConfigVarsTest&) {
         return "Error updating config vars: Patch " + url + "/apps/app/config-vars: Bad name.";
       },
       [&](ConfigVarsTest&) {
         return "error updating config vars: Patch " + url + "/apps/app/config-vars: Bad name.";
       }},
      {"the release list fails",
       [](fake::FakePlatform& p) {
         p.FailOnce("GET", "/apps/app/releases", 503, "unavailable", "Later.");
       },
       [&](ConfigVarsTest&) { return "Get " + url + "/apps/app/releases: Later."; },
       [&](ConfigVarsTest&) { return "Get " + url + "/apps/app/releases: Later."; }},
      {"the app has no release",
       [](fake::FakePlatform& p) {
         // Empties the list to reach "no release found". The row's `false` keeps the update empty,
         // since a real change would cut a release and fill the list again.
         p.WithState([](fake::FakeState& s) {
           s.releases[(*s.FindApp("app"))["id"].get<std::string>()].clear();
         });
       },
       [](ConfigVarsTest&) { return std::string("no release found"); },
       [](ConfigVarsTest&) { return std::string("no release found"); }, false},
      {"the release fails", [](fake::FakePlatform& p) { p.SetReleaseOutcome("failed"); },
       [](ConfigVarsTest& t) {
         return "Error waiting for new release (" + t.NewestRelease() +
                ") to succeed: unexpected state 'failed', wanted target 'succeeded'. last error: ";
       },
       [](ConfigVarsTest& t) {
         return "error waiting for new release (" + t.NewestRelease() +
                ") to succeed: unexpected state 'failed', wanted target 'succeeded'. last error: ";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int n = 0;
    // Gives updateConfigVars the signature of updateVars, so one loop can run both. It captures
    // nothing, which lets it convert to a function pointer, and its map parameters keep the views
    // valid during the call.
    const auto app_update = [](std::string_view app, const apiclient::Service& client,
                               VarMap old_vars, VarMap new_vars, base::Clock& clock) {
      return updateConfigVars(app, client, viewsOf(old_vars), viewsOf(new_vars), clock);
    };
    using Update =
        base::Error (*)(std::string_view, const apiclient::Service&, VarMap, VarMap, base::Clock&);
    for (Update update : {static_cast<Update>(app_update), static_cast<Update>(updateVars)}) {
      // Set again for each function, as a fault made with FailOnce is spent after one request.
      c.fault(platform_);
      // The counter makes the value differ between the two runs, so the second is a change too and
      // cuts its own release. It also tells below which wording to expect: 1 for updateConfigVars,
      // 2 for updateVars.
      const VarMap vars = {{"V", std::to_string(++n) + c.name}};
      base::Error err = update("app", client(), {}, c.change ? vars : VarMap{}, clock_);
      EXPECT_EQ(err.message(), n == 1 ? c.capitalised(*this) : c.lower_case(*this));
      // Faults and outcome are put back so that neither reaches the next run.
      platform_.ClearFaults();
      platform_.SetReleaseOutcome("succeeded");
    }
  }
}

TEST_F(ConfigVarsTest, RetrieveLeavesOutNullValues) {
  fake::Fault fault;
  fault.method = "GET";
  fault.path_prefix = "/apps/app/config-vars";
  // C is empty but not null and must be kept; only B may go.
  fault.reply.body = R"({"A": "1", "B": null, "C": ""})";
  platform_.AddFault(fault);
  auto vars = retrieveConfigVars("app", client());
  ASSERT_TRUE(vars.ok()) << vars.error().message();
  EXPECT_EQ(*vars, (VarMap{{"A", "1"}, {"C", ""}}));
}

TEST_F(ConfigVarsTest, BuildpacksAreReadInAnswerOrderAndReplacedAsAWhole) {
  fake::Fault fault;
  fault.method = "GET";
  fault.path_prefix = "/apps/app/buildpack-installations";
  // The entry with ordinal 1 comes first, so a reader that sorted by ordinal would return "first",
  // "second" and fail the check.
  fault.reply.body = R"([{"buildpack": {"name": "second", "url": "u2"}, "ordinal": 1},
                         {"buildpack": {"name": "first", "url": "u1"}, "ordinal": 0}])";
  platform_.AddFault(fault);
  auto listed = retrieveBuildpacks("app", client());
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  EXPECT_THAT(*listed, ElementsAre("second", "first"));

  ASSERT_TRUE(updateBuildpacks("app", client(), {"x", "y"}).ok());
  // Read from the fake itself, since the answer to the list call is scripted above.
  EXPECT_THAT(platform_.Buildpacks("app"), ElementsAre("x", "y"));
  platform_.FailOnce("PUT", "/apps/app/buildpack-installations", 422, "invalid_params",
                     "No such buildpack.");
  // The empty list is sent as a request like any other, so the refusal comes back with the prefix.
  EXPECT_EQ(updateBuildpacks("app", client(), {}).message(),
            "Error updating buildpacks: Put " + platform_.URL() +
                "/apps/app/buildpack-installations: No such buildpack.");
}

// Both forms of combineVars are covered, with B as the shared name that must take its value from
// the second argument.
TEST(CombineVars, TheSecondMapWins) {
  EXPECT_EQ(combineVars(VarMap{{"A", "1"}, {"B", "1"}}, VarMap{{"B", "2"}, {"C", "2"}}),
            (VarMap{{"A", "1"}, {"B", "2"}, {"C", "2"}}));
  EXPECT_EQ(mergeVars({}, {{"C", "2"}}), (VarMap{{"C", "2"}}));
  // As views, with a name on either side of the other's.
  EXPECT_EQ(combineVars(VarViews{{"A", "1"}, {"B", "1"}, {"D", "1"}},
                        VarViews{{"B", "2"}, {"C", "2"}, {"E", "2"}}),
            (VarViews{{"A", "1"}, {"B", "2"}, {"C", "2"}, {"D", "1"}, {"E", "2"}}));
  // With one side empty the other must come through whole.
  EXPECT_EQ(combineVars(VarViews{}, VarViews{{"C", "2"}}), (VarViews{{"C", "2"}}));
  EXPECT_EQ(combineVars(VarViews{{"C", "2"}}, VarViews{}), (VarViews{{"C", "2"}}));
}

TEST(ConfigVarUpdate, ANameInBothMapsIsSentWithItsNewValue) {
  const apiclient::ConfigVarChanges update =
      configVarUpdate({{"A", "1"}, {"B", "1"}, {"D", "1"}}, {{"B", "1"}, {"C", "2"}});
  // A and D exist only in the old list and become null. B is sent though its value did not change.
  // D sorts after the last new name, so it covers the walk's tail, where only old names are left.
  EXPECT_EQ(update, (apiclient::ConfigVarChanges{
                        {"A", std::nullopt}, {"B", "1"}, {"C", "2"}, {"D", std::nullopt}}));
  EXPECT_TRUE(configVarUpdate({}, {}).empty());
}

TEST(DuplicateChecks, NameEveryNameInBothMaps) {
  auto schema = std::make_shared<framework::Schema>(framework::Schema{
      {"config_vars", Attribute::Map(Attribute::String()).Optional()},
      {"sensitive_config_vars", Attribute::Map(Attribute::String()).Optional()},
  });
  struct Case {
    const char* name;
    VarMap plain, sensitive;
    std::string error;
  };
  const Case cases[] = {
      {"two duplicates",
       {{"B", "1"}, {"A", "1"}, {"C", "1"}},
       {{"A", "s"}, {"B", "s"}},
       "[ERROR] Detected duplicate config vars: [A B]"},
      {"none", {{"A", "1"}}, {{"B", "s"}}, ""},
      {"no plain map", {}, {{"B", "s"}}, ""},
      {"no sensitive map", {{"B", "1"}}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Value config = Value::Object(schema->ImpliedType(),
                                       {{"config_vars", Value::StringMap(c.plain)},
                                        {"sensitive_config_vars", Value::StringMap(c.sensitive)}});
    // The prior state is null, so the values the check finds can come only from the configuration.
    framework::ResourceData d(schema, Value::Null(schema->ImpliedType()), config);
    // Opened before both checks, because the expected lines span them: the first two are from
    // checkIfDupeConfigVars, the third from duplicateChecker. A new capture for each row keeps the
    // rows apart.
    fake::LogCapture log;
    EXPECT_EQ(checkIfDupeConfigVars(d).message(), c.error);
    EXPECT_EQ(duplicateChecker(c.plain, c.sensitive).message(), c.error);
    const std::string list = c.error.empty() ? "[]" : "[A B]";
    EXPECT_THAT(log.Lines(), ElementsAre("[INFO] Checking for duplicate config vars",
                                         "[INFO] List of Duplicate config vars " + list,
                                         "[INFO] List of Duplicate config vars (if any) " + list));
  }
}

// At validation the maps may hold values not known yet, or be unknown as a
// whole: a name counts once both maps are known, whatever its values.
TEST(DuplicateChecks, AtValidationNameWhatBothKnownMapsHold) {
  const framework::Type map = framework::Type::Map(framework::Type::String());
  const Value unknown = Value::Unknown(framework::Type::String());
  const Value null = Value::Null(framework::Type::String());
  auto known = [](std::map<std::string, Value> entries) {
    return Value::Map(framework::Type::String(), std::move(entries));
  };
  struct Case {
    const char* name;
    Value plain, sensitive;
    std::string error;
  };
  const Case cases[] = {
      {"known values", known({{"B", Value::String("1")}, {"A", Value::String("1")},
                              {"C", Value::String("1")}}),
       known({{"A", Value::String("s")}, {"B", Value::String("s")}, {"D", Value::String("s")}}),
       "[ERROR] Detected duplicate config vars: [A B]"},
      {"values not known yet", known({{"A", unknown}, {"B", Value::String("1")}}),
       known({{"A", Value::String("s")}, {"B", unknown}}),
       "[ERROR] Detected duplicate config vars: [A B]"},
      {"more sensitive than plain", known({{"B", Value::String("1")}}),
       known({{"A", Value::String("s")}, {"B", Value::String("s")}, {"C", Value::String("s")}}),
       "[ERROR] Detected duplicate config vars: [B]"},
      {"a null entry names nothing", known({{"A", null}, {"B", Value::String("1")}}),
       known({{"A", Value::String("s")}, {"B", null}}), ""},
      {"no duplicate", known({{"A", Value::String("1")}}), known({{"B", Value::String("s")}}), ""},
      {"plain map not known yet", Value::Unknown(map), known({{"A", Value::String("s")}}), ""},
      {"sensitive map not known yet", known({{"A", Value::String("1")}}), Value::Unknown(map), ""},
      {"no sensitive map", known({{"A", Value::String("1")}}), Value::Null(map), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Value config =
        Value::ObjectOf({{"config_vars", c.plain}, {"sensitive_config_vars", c.sensitive}});
    framework::ValidationResult r = validateNoDupeConfigVars(config);
    EXPECT_TRUE(r.warnings.empty());
    std::vector<std::string> errors;
    for (const auto& e : r.errors) errors.push_back(e.message());
    EXPECT_EQ(errors, c.error.empty() ? std::vector<std::string>{}
                                      : std::vector<std::string>{c.error});
  }
}

}  // namespace
}  // namespace stratova
