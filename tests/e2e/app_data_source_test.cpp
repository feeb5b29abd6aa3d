// The app data source through the real binary: what a read reports for a
// personal and a team app, its time-of-read ID, and its error list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "e2e/resource_test.h"
#include "support/fake_platform.h"
#include "support/fake_platform_state.h"
#include "support/host.h"
#include "support/provider_fixture.h"

namespace {

using framework::Value;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::ErrorSummaries;

// Reads the app data source for two prepared apps and compares the resulting state with what the
// fake platform was given. "solo" is a personal app with config vars and buildpacks; "crew"
// belongs to a team and is locked, internally routed and placed in a space. Read covers the
// lookups that must succeed, while the tests for a changed name and a missing app call the host
// directly because they expect a message back.
class AppDataSourceTest : public testsupport::ResourceTest {
 public:
  void SetUp() override {
    ResourceTest::SetUp();
    personal_id_ = platform_.CreateApp("solo", "eu");
    platform_.SetConfigVar("solo", "PLAIN", "plain");
    platform_.SetConfigVar("solo", "SECRET", "s3cret-solo");
    platform_.WithState([](fake::FakeState& s) {
      // Buildpacks are stored under the app's identifier, not its name. The list is deliberately
      // out of alphabetical order, so a read that sorted it would fail the comparison.
      s.buildpacks[(*s.FindApp("solo"))["id"].get<std::string>()] = {"second", "first"};
    });
    platform_.CreateApp("crew", "us", "team-x");
    // These fields are set straight in the stored app object, since CreateApp is given only the
    // name, region and team.
    platform_.WithState([](fake::FakeState& s) {
      json& app = *s.FindApp("crew");
      app["locked"] = true;
      app["internal_routing"] = true;
      app["space"] = {{"id", fake::FakeState::NewID()}, {"name", "space-x"}, {"shield", false}};
    });
    provider_.AddSecret("s3cret-solo");
  }

  Value Read(const std::string& name) {
    Value state;
    // A failed read is recorded but does not stop the calling test, which goes on with whatever
    // the state holds.
    EXPECT_TRUE(
        provider_.host().ReadDataSource("stratova_app", json({{"name", name}}).dump(), &state));
    return state;
  }

  std::string personal_id_;
};

// Turns the organization list into plain JSON objects, so one matcher checks the number of
// elements and their fields together.
std::vector<json> Organization(const Value& state) {
  std::vector<json> out;
  for (const auto& e : state.GetAttr("organization").Elements()) {
    out.push_back({{"name", e.GetAttr("name").AsString()},
                   {"locked", e.GetAttr("locked").AsBool()},
                   {"personal", e.GetAttr("personal").AsBool()}});
  }
  return out;
}

TEST_F(AppDataSourceTest, PersonalAppReportsEverythingAndAnEmptyTeam) {
  const Value state = Read("solo");
  EXPECT_EQ(state.GetAttr("name").AsString(), "solo");
  EXPECT_EQ(state.GetAttr("region").AsString(), "eu");
  EXPECT_EQ(state.GetAttr("stack").AsString(), "stratova-22");
  // An app outside any space reports an empty string here.
  EXPECT_EQ(state.GetAttr("space").AsString(), "");
  EXPECT_FALSE(state.GetAttr("internal_routing").AsBool());
  EXPECT_FALSE(state.GetAttr("acm").AsBool());
  EXPECT_EQ(state.GetAttr("stratova_hostname").AsString(), "solo.stratovaapp.com");
  EXPECT_EQ(state.GetAttr("web_url").AsString(), "https://solo.stratovaapp.test/");
  EXPECT_EQ(state.GetAttr("git_url").AsString(), "https://git.stratova.test/solo.git");
  EXPECT_EQ(state.GetAttr("buildpacks").AsStringList(),
            (std::vector<std::string>{"second", "first"}));
  EXPECT_EQ(state.GetAttr("config_vars").AsStringMap(),
            (std::map<std::string, std::string>{{"PLAIN", "plain"}, {"SECRET", "s3cret-solo"}}));
  // The list still has one element for an app without a team, with an empty name and both flags
  // false. Even "personal" is false for this personal app.
  EXPECT_THAT(Organization(state),
              ElementsAre(json({{"name", ""}, {"locked", false}, {"personal", false}})));
}

TEST_F(AppDataSourceTest, TeamAppCostsOneLockLookupPerRead) {
  // Starts the count at zero, so the figure below belongs to this one read.
  platform_.ClearRequests();
  const Value state = Read("crew");
  EXPECT_EQ(platform_.RequestsTo("GET", "/teams/apps/crew").size(), 1u);
  EXPECT_EQ(state.GetAttr("space").AsString(), "space-x");
  EXPECT_TRUE(state.GetAttr("internal_routing").AsBool());
  EXPECT_THAT(Organization(state),
              ElementsAre(json({{"name", "team-x"}, {"locked", true}, {"personal", false}})));
}

// Looked up by its UUID, the app reports its name in `name`. A strict host
// notes that the configured value came back changed; the legacy type system
// lets a data source do that.
TEST_F(AppDataSourceTest, LookupByIDWritesTheNameBack) {
  Value state;
  // The helper Read would fail here, since the host's answer is a message and not a success. The
  // state is filled all the same and is checked below.
  auto read = provider_.host().ReadDataSource("stratova_app", json({{"name", personal_id_}}).dump(),
                                              &state);
  EXPECT_THAT(std::string(read.message()), HasSubstr("name is planned as \"solo\""));
  EXPECT_EQ(state.GetAttr("name").AsString(), "solo");
  // The provider itself reported nothing; the complaint about the changed name is the host's own.
  EXPECT_TRUE(provider_.host().diagnostics().empty());
}

// The ID is the moment of the read in UTC, so no two reads share one.
TEST_F(AppDataSourceTest, EveryReadHasItsOwnTimeID) {
  const std::string first = Read("solo").GetAttr("id").AsString();
  const std::string second = Read("solo").GetAttr("id").AsString();
  // The fraction is optional and may have one to nine digits, so both "12:00:05 +0000 UTC" and
  // "12:00:05.25 +0000 UTC" match. FullMatch allows no text before or after.
  const RE2 time_text(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{1,9})? \+0000 UTC)");
  EXPECT_TRUE(RE2::FullMatch(first, time_text)) << first;
  EXPECT_TRUE(RE2::FullMatch(second, time_text)) << second;
  // This rests on the fraction: cut to whole seconds, two quick reads would often get the same ID.
  EXPECT_NE(first, second);
}

TEST_F(AppDataSourceTest, AMissingAppFailsWithEveryLookupInTheList) {
  const std::string url = platform_.URL();
  EXPECT_TRUE(provider_.host().ReadDataSource("stratova_app", R"({"name": "nope"})", nullptr,
                                              "Error retrieving app"));
  // The first failed lookup does not end the read: app, buildpacks and config vars are each tried,
  // and their errors are listed in this fixed order. The closing blank line is part of the
  // summary.
  EXPECT_THAT(ErrorSummaries(provider_.host().diagnostics()),
              ElementsAre("Error retrieving app: 3 errors occurred:\n"
                          "\t* Get " +
                          url +
                          "/apps/nope: Couldn't find that app.\n"
                          "\t* Get " +
                          url +
                          "/apps/nope/buildpack-installations: Couldn't find that app.\n"
                          "\t* Get " +
                          url + "/apps/nope/config-vars: Couldn't find that app.\n\n"));
}

}  // namespace
