// The space resource and data source through the real binary: the create
// body, the allocation wait, the ruleset written only for non-empty ranges,
// rename and ruleset updates, reads of an allocating space, import, delete,
// every error text, and a plan right after every apply that is empty.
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

using framework::Value;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::ErrorSummaries;
using testsupport::InSteps;
using testsupport::RequestLines;
using testsupport::RequestsFrom;
using testsupport::Step;
using testsupport::StepRunner;

constexpr char kDeprecation[] =
    "\"trusted_ip_ranges\": [DEPRECATED] This attribute is deprecated in favor of "
    "stratova_space_inbound_ruleset. Using both at the same time will likely cause unexpected "
    "behavior.";

using fake::Body;

std::vector<std::string> Warnings(const framework::Diagnostics& diagnostics) {
  std::vector<std::string> out;
  for (const auto& d : diagnostics) {
    if (d.severity == framework::Severity::kWarning) out.push_back(d.summary);
  }
  return out;
}

// The ID of the space the platform holds under `name`; empty when none.
std::string SpaceID(fake::FakePlatform& platform, const std::string& name) {
  std::string id;
  platform.WithState([&](fake::FakeState& s) {
    if (json* space = fake::FindSpace(s, name)) id = (*space)["id"];
  });
  return id;
}

// The sources of the space's current inbound ruleset, in order.
std::vector<std::string> RulesetSources(fake::FakePlatform& platform, const std::string& id) {
  std::vector<std::string> out;
  platform.WithState([&](fake::FakeState& s) {
    for (const json& rule : s.objects["inbound_rulesets"][id]["rules"])
      out.push_back(rule["source"]);
  });
  return out;
}

class SpaceResourceTest : public testsupport::ResourceTest {};

// ---- Create, update, import, delete

TEST_F(SpaceResourceTest, SpaceLivesThroughCreateRenameRulesetUpdatesImportAndDestroy) {
  StepRunner space(host(), "stratova_space");
  ASSERT_TRUE(space.Apply({.config = R"({"name": "sp-1", "organization": "team-a"})"}));
  const std::string id = SpaceID(platform_, "sp-1");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(space.Id(), id);

  // The body: defaults sent, "shield" false, no "region"; then the wait
  // (allocating, allocated, with the ruleset and the NAT record at once), no
  // ruleset write, and the read from the wait's last answers; then the
  // host's refresh.
  const auto requests = RequestsFrom(platform_.Requests(), "POST /spaces");
  EXPECT_EQ(Body(requests[0]), json({{"name", "sp-1"},
                                     {"team", "team-a"},
                                     {"cidr", "10.0.0.0/16"},
                                     {"data_cidr", "10.1.0.0/16"},
                                     {"shield", false}}));
  const std::string path = "/spaces/" + id;
  std::vector<std::string> lines = RequestLines(requests);
  lines.resize(std::min<size_t>(lines.size(), 8));
  const std::vector<std::string> ruleset_and_nat = {"GET " + path + "/inbound-ruleset",
                                                    "GET " + path + "/nat"};
  EXPECT_TRUE(InSteps(lines, {{"POST /spaces"},
                              {"GET " + path},
                              {"GET " + path},
                              ruleset_and_nat,
                              {"GET " + path},
                              ruleset_and_nat}));
  // The platform's region is kept, and the empty re-plan (the runner checks
  // it) shows it plans no replacement against the unset configuration.
  EXPECT_EQ(space.Attr("region").AsString(), "virginia");
  EXPECT_EQ(space.Attr("name").AsString(), "sp-1");
  EXPECT_EQ(space.Attr("organization").AsString(), "team-a");
  EXPECT_FALSE(space.Attr("shield").AsBool());
  EXPECT_EQ(space.Attr("cidr").AsString(), "10.0.0.0/16");
  EXPECT_EQ(space.Attr("data_cidr").AsString(), "10.1.0.0/16");
  EXPECT_EQ(space.Attr("trusted_ip_ranges").AsStringList(), std::vector<std::string>{"0.0.0.0/0"});
  EXPECT_EQ(space.Attr("outbound_ips").AsStringList(),
            (std::vector<std::string>{"52.0.1.1", "52.0.1.2"}));
  EXPECT_THAT(Warnings(space.diagnostics()), IsEmpty());

  // A rename in place.
  platform_.ClearRequests();
  ASSERT_TRUE(space.Apply(
      {.config = R"({"name": "sp-renamed", "organization": "team-a"})", .expect_replace = false}));
  const auto renames = platform_.RequestsTo("PATCH", path);
  ASSERT_EQ(renames.size(), 1u);
  EXPECT_EQ(Body(renames[0]), json({{"name", "sp-renamed"}}));
  EXPECT_TRUE(platform_.RequestsTo("PUT", path + "/inbound-ruleset").empty());
  EXPECT_EQ(SpaceID(platform_, "sp-renamed"), id);

  // Ranges rewrite the whole ruleset with allow rules; the attribute warns.
  platform_.ClearRequests();
  ASSERT_TRUE(space.Apply({.config = R"({"name": "sp-renamed", "organization": "team-a",
                                         "trusted_ip_ranges": ["10.9.0.0/16"]})",
                           .expect_replace = false}));
  auto writes = platform_.RequestsTo("PUT", path + "/inbound-ruleset");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(Body(writes[0]), json({{"rules", {{{"action", "allow"}, {"source", "10.9.0.0/16"}}}}}));
  EXPECT_TRUE(platform_.RequestsTo("PATCH", path).empty());
  EXPECT_THAT(Warnings(space.diagnostics()), ElementsAre(kDeprecation));

  // An empty set sends the write without "rules".
  platform_.ClearRequests();
  ASSERT_TRUE(space.Apply({.config = R"({"name": "sp-renamed", "organization": "team-a",
                                         "trusted_ip_ranges": []})",
                           .expect_replace = false}));
  writes = platform_.RequestsTo("PUT", path + "/inbound-ruleset");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].body, "{}");
  EXPECT_THAT(RulesetSources(platform_, id), IsEmpty());
  EXPECT_EQ(space.Attr("trusted_ip_ranges").Length(), 0u);

  // Import by identifier gives the same state; by name, the name is the ID
  // and every later call addresses the space by it.
  ASSERT_TRUE(space.ImportAndVerify({.id = id}));
  platform_.ClearRequests();
  ASSERT_TRUE(space.ImportAndVerify({.id = "sp-renamed", .ignore = {"id"}}));
  EXPECT_EQ(space.imported().GetAttr("id").AsString(), "sp-renamed");
  EXPECT_TRUE(InSteps(RequestLines(platform_.Requests()),
                      {{"GET /spaces/sp-renamed"},
                       {"GET /spaces/sp-renamed/inbound-ruleset", "GET /spaces/sp-renamed/nat"}}));

  platform_.ClearRequests();
  ASSERT_TRUE(space.Destroy());
  EXPECT_THAT(RequestLines(platform_.Requests()), ElementsAre("DELETE " + path));
  EXPECT_TRUE(SpaceID(platform_, "sp-renamed").empty());
}

// A space imported by name is known by that name until a rename, which moves
// the ID to the space's identifier: the old name would name nothing, and
// every later refresh, update and destroy would fail.
TEST_F(SpaceResourceTest, ARenameAfterAnImportByNameMovesTheIDToTheIdentifier) {
  StepRunner space(host(), "stratova_space");
  ASSERT_TRUE(space.Apply({.config = R"({"name": "sp-imp", "organization": "team-a"})"}));
  const std::string id = space.Id();
  ASSERT_TRUE(space.ImportAndVerify({.id = "sp-imp", .ignore = {"id"}}));
  space.AdoptImported();

  // The rename goes to the name; the runner's refresh and plans after it
  // address the space by its identifier.
  platform_.ClearRequests();
  ASSERT_TRUE(space.Apply(
      {.config = R"({"name": "sp-moved", "organization": "team-a"})", .expect_replace = false}));
  EXPECT_EQ(space.Id(), id);
  EXPECT_EQ(platform_.RequestsTo("PATCH", "/spaces/sp-imp").size(), 1u);
  EXPECT_EQ(SpaceID(platform_, "sp-moved"), id);

  // A rename whose ruleset write then fails keeps the new ID with the error;
  // the next run writes the ranges through it.
  ASSERT_TRUE(space.ImportAndVerify({.id = "sp-moved", .ignore = {"id"}}));
  space.AdoptImported();
  const std::string ranges = R"({"name": "sp-last", "organization": "team-a",
                                 "trusted_ip_ranges": ["10.9.0.0/16"]})";
  platform_.FailOnce("PUT", "/spaces/" + id + "/inbound-ruleset", 422, "invalid_params",
                     "Too many rules.");
  ASSERT_TRUE(space.Apply({.config = ranges, .expect_error = "Too many rules."}));
  EXPECT_EQ(space.Id(), id);
  EXPECT_EQ(SpaceID(platform_, "sp-last"), id);
  ASSERT_TRUE(space.Apply({.config = ranges, .expect_replace = false}));
  EXPECT_EQ(RulesetSources(platform_, id), std::vector<std::string>{"10.9.0.0/16"});

  platform_.ClearRequests();
  ASSERT_TRUE(space.Destroy());
  EXPECT_THAT(RequestLines(platform_.Requests()), ElementsAre("DELETE /spaces/" + id));
  EXPECT_TRUE(SpaceID(platform_, "sp-last").empty());
}

// What the create sends and when it writes the ruleset: only for configured
// ranges, after the allocation wait and before the read.
TEST_F(SpaceResourceTest, CreateBodiesAndTheRulesetWrite) {
  struct Case {
    const char* name;
    std::string config;
    json body;
    json ruleset;                     // the body of the ruleset write; null: none
    std::vector<std::string> ranges;  // trusted_ip_ranges after the apply
    bool shield_line;
  };
  const Case cases[] = {
      {"ranges left unset write no ruleset",
       R"({"name": "open", "organization": "team-b", "shield": false})",
       {{"name", "open"},
        {"team", "team-b"},
        {"shield", false},
        {"cidr", "10.0.0.0/16"},
        {"data_cidr", "10.1.0.0/16"}},
       nullptr,
       {"0.0.0.0/0"},
       false},
      // Left unwritten, the platform's open ruleset would contradict the plan.
      {"a configured empty set writes a ruleset without rules",
       R"({"name": "closed", "organization": "team-b", "trusted_ip_ranges": []})",
       {{"name", "closed"},
        {"team", "team-b"},
        {"shield", false},
        {"cidr", "10.0.0.0/16"},
        {"data_cidr", "10.1.0.0/16"}},
       json::object(),
       {},
       false},
      // Last: the log line it alone writes stays in the captured output.
      {"everything",
       R"({"name": "full", "organization": "team-b", "region": "dublin", "shield": true,
           "cidr": "10.2.0.0/16", "data_cidr": "10.3.0.0/16",
           "trusted_ip_ranges": ["192.168.1.0/24", "10.9.0.0/16"]})",
       {{"name", "full"},
        {"team", "team-b"},
        {"region", "dublin"},
        {"shield", true},
        {"cidr", "10.2.0.0/16"},
        {"data_cidr", "10.3.0.0/16"}},
       // The set's own order.
       {{"rules",
         {{{"action", "allow"}, {"source", "10.9.0.0/16"}},
          {{"action", "allow"}, {"source", "192.168.1.0/24"}}}}},
       {"10.9.0.0/16", "192.168.1.0/24"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.ClearRequests();
    StepRunner space(host(), "stratova_space");
    ASSERT_TRUE(space.Apply({.config = c.config}));
    const std::string path = "/spaces/" + space.Id();
    const auto requests = RequestsFrom(platform_.Requests(), "POST /spaces");
    EXPECT_EQ(Body(requests[0]), c.body);
    const auto writes = platform_.RequestsTo("PUT", path + "/inbound-ruleset");
    // The wait polls the space, then asks for its ruleset and NAT record at
    // once; the write comes after the wait's last poll. The closing read
    // takes that poll's answers, asking again only for a ruleset written
    // since; the host's refresh then reads the space anew.
    const std::vector<std::string> ruleset_and_nat = {"GET " + path + "/inbound-ruleset",
                                                      "GET " + path + "/nat"};
    testsupport::RequestSteps steps = {
        {"POST /spaces"}, {"GET " + path}, {"GET " + path}, ruleset_and_nat};
    if (c.ruleset.is_null()) {
      EXPECT_THAT(writes, IsEmpty());
    } else {
      ASSERT_EQ(writes.size(), 1u);
      EXPECT_EQ(Body(writes[0]), c.ruleset);
      steps.push_back({"PUT " + path + "/inbound-ruleset"});
      steps.push_back({"GET " + path + "/inbound-ruleset"});
    }
    steps.push_back({"GET " + path});
    steps.push_back(ruleset_and_nat);
    EXPECT_TRUE(InSteps(RequestLines(requests), steps));
    EXPECT_EQ(space.Attr("trusted_ip_ranges").AsStringList(), c.ranges);
    EXPECT_EQ(space.Attr("region").AsString(), c.body.value("region", "virginia"));
    if (c.shield_line) {
      EXPECT_TRUE(provider_.process().WaitForStderr("[DEBUG] Creating a shield space\n"));
    } else {
      EXPECT_EQ(provider_.process().Stderr().find("Creating a shield space"), std::string::npos);
    }
    ASSERT_TRUE(space.Destroy());
  }
}

// A configured region is replaced when changed; an unset one is not when the
// platform reports one.
TEST_F(SpaceResourceTest, RegionForcesReplacementOnlyWhenConfigured) {
  StepRunner space(host(), "stratova_space");
  ASSERT_TRUE(space.Apply({.config = R"({"name": "roam", "organization": "team-a"})"}));
  ASSERT_TRUE(space.Apply(
      {.config = R"({"name": "roam", "organization": "team-a", "region": "virginia"})"}));
  EXPECT_FALSE(space.last_applied());
  ASSERT_TRUE(
      space.Apply({.config = R"({"name": "roam", "organization": "team-a", "region": "dublin"})",
                   .expect_replace = true}));
  EXPECT_EQ(space.Attr("region").AsString(), "dublin");
  ASSERT_TRUE(space.Destroy());
}

// ---- Failures

TEST_F(SpaceResourceTest, CreateFailuresAndWhatIsRecorded) {
  struct Case {
    const char* name;
    std::string config;
    std::function<void(fake::FakePlatform&)> fault;
    // The expected error; "<id>" stands for the new space's identifier.
    std::string error;
    bool recorded;
    bool ranges_left = false;  // the next run still writes the ranges
  };
  const Case cases[] = {
      {"the create call", R"({"name": "taken", "organization": "team-a"})",
       [](fake::FakePlatform& p) {
         p.FailOnce("POST", "/spaces", 422, "invalid_params", "Name is already taken.");
       },
       "Post <url>/spaces: Name is already taken.", false},
      {"an allocation that fails", R"({"name": "broken", "organization": "team-a"})",
       [](fake::FakePlatform& p) { p.SetSpaceAllocation(0, "failed"); },
       "Error waiting for Space (<id>) to become available: unexpected state 'failed', wanted "
       "target 'allocated'. last error: ",
       true},
      {"a refresh that fails", R"({"name": "lost", "organization": "team-a"})",
       [](fake::FakePlatform& p) {
         p.SetSpaceAllocation(0);
         p.FailOnce("GET", "/spaces/", 503, "unavailable", "Space lookups are down.");
       },
       "Error waiting for Space (<id>) to become available: Get <url>/spaces/<id>: Space "
       "lookups are down.",
       true},
      {"the ruleset write",
       R"({"name": "walled", "organization": "team-a", "trusted_ip_ranges": ["10.9.0.0/16"]})",
       [](fake::FakePlatform& p) {
         p.SetSpaceAllocation(0);
         p.FailOnce("PUT", "/spaces/", 422, "invalid_params", "Too many rules.");
       },
       "Error creating Trusted IP Ranges for Space (<id>): Put <url>/spaces/<id>/inbound-ruleset: "
       "Too many rules.",
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.SetSpaceAllocation(1);
    c.fault(platform_);
    StepRunner space(host(), "stratova_space");
    // A space that is recorded after a failed wait was made nonetheless;
    // a failed ruleset write leaves the ranges to the next run.
    ASSERT_TRUE(space.Apply({.config = c.config,
                             .expect_error = "e",
                             .changed_despite_error = c.recorded && !c.ranges_left}));
    const std::string name = json::parse(c.config)["name"];
    const std::string id = SpaceID(platform_, name);
    std::string error = c.error;
    for (auto [from, to] :
         {std::pair<std::string, std::string>{"<id>", id}, {"<url>", platform_.URL()}}) {
      for (size_t at; (at = error.find(from)) != std::string::npos;)
        error.replace(at, from.size(), to);
    }
    EXPECT_THAT(ErrorSummaries(space.diagnostics()), ElementsAre(error));
    EXPECT_EQ(space.Id(), c.recorded ? id : "");
    ASSERT_TRUE(space.Destroy());
    EXPECT_TRUE(SpaceID(platform_, name).empty());
    platform_.ClearFaults();
  }
}

TEST_F(SpaceResourceTest, UpdateAndDeleteFailuresReturnThePlatformsErrors) {
  platform_.SetSpaceAllocation(0);
  StepRunner space(host(), "stratova_space");
  ASSERT_TRUE(space.Apply({.config = R"({"name": "steady", "organization": "team-a"})"}));
  const std::string url = platform_.URL() + "/spaces/" + space.Id();

  platform_.FailOnce("PATCH", "/spaces/", 422, "invalid_params", "Name is already taken.");
  ASSERT_TRUE(space.Apply({.config = R"({"name": "moved", "organization": "team-a"})",
                           .expect_error = "Patch " + url + ": Name is already taken."}));
  platform_.FailOnce("PUT", "/spaces/", 422, "invalid_params", "Too many rules.");
  ASSERT_TRUE(
      space.Apply({.config = R"({"name": "steady", "organization": "team-a",
                                         "trusted_ip_ranges": ["10.9.0.0/16"]})",
                   .expect_error = "Error creating Trusted IP Ranges for Space (" + space.Id() +
                                   "): Put " + url + "/inbound-ruleset: Too many rules."}));
  platform_.FailOnce("DELETE", "/spaces/", 409, "conflict", "The space still has apps.");
  EXPECT_FALSE(space.Destroy());
  EXPECT_FALSE(SpaceID(platform_, "steady").empty());
  ASSERT_TRUE(space.Destroy());
  EXPECT_TRUE(SpaceID(platform_, "steady").empty());
}

// ---- Read

// A space still allocating (right after an import, say) reads with empty
// ranges and addresses, and neither the ruleset nor the NAT record is asked.
TEST_F(SpaceResourceTest, AStillAllocatingSpaceReadsWithoutRulesetOrNAT) {
  const std::string id = platform_.CreateSpace("young", "team-a", /*allocating=*/true);
  StepRunner space(host(), "stratova_space");
  platform_.ClearRequests();
  auto answer = testsupport::ReadResource(
      host(), "stratova_space",
      *testsupport::ConfigValue(space.schema().block, json({{"id", id}}).dump()));
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_THAT(ErrorSummaries(answer->diagnostics), IsEmpty());
  EXPECT_THAT(RequestLines(platform_.Requests()), ElementsAre("GET /spaces/" + id));
  EXPECT_TRUE(
      provider_.process().WaitForStderr("[DEBUG] Still allocating: allocating (" + id + ")"));
  EXPECT_EQ(answer->state.GetAttr("name").AsString(), "young");
  EXPECT_EQ(answer->state.GetAttr("organization").AsString(), "team-a");
  EXPECT_EQ(answer->state.GetAttr("trusted_ip_ranges").Length(), 0u);
  EXPECT_EQ(answer->state.GetAttr("outbound_ips").Length(), 0u);
}

// Any failed lookup, also of a space that is gone, is the platform's error
// unchanged; nothing drops the space from state.
TEST_F(SpaceResourceTest, ReadFailuresKeepTheState) {
  platform_.SetSpaceAllocation(0);
  StepRunner space(host(), "stratova_space");
  ASSERT_TRUE(space.Apply({.config = R"({"name": "watched", "organization": "team-a"})"}));
  const std::string path = "/spaces/" + space.Id();
  const struct {
    const char* name;
    std::function<void()> fault;
    std::string error;
  } cases[] = {
      {"space",
       [&] { platform_.FailOnce("GET", path, 404, "not_found", "Couldn't find that space."); },
       "Get " + platform_.URL() + path + ": Couldn't find that space."},
      {"ruleset",
       [&] {
         platform_.FailOnce("GET", path + "/inbound-ruleset", 500, "internal", "Ruleset lost.");
       },
       "Get " + platform_.URL() + path + "/inbound-ruleset: Ruleset lost."},
      {"nat", [&] { platform_.FailOnce("GET", path + "/nat", 500, "internal", "NAT lost."); },
       "Get " + platform_.URL() + path + "/nat: NAT lost."},
      // Asked for at once, both fail: the ruleset's error, the earlier step's.
      {"ruleset and nat",
       [&] {
         platform_.FailOnce("GET", path + "/nat", 500, "internal", "NAT lost.");
         platform_.FailOnce("GET", path + "/inbound-ruleset", 500, "internal", "Ruleset lost.");
       },
       "Get " + platform_.URL() + path + "/inbound-ruleset: Ruleset lost."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.fault();
    auto answer = testsupport::ReadResource(host(), "stratova_space", space.state());
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_THAT(ErrorSummaries(answer->diagnostics), ElementsAre(c.error));
  }
  // The host keeps its state through a failed read; the next one finds it all.
  auto answer = testsupport::ReadResource(host(), "stratova_space", space.state());
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_THAT(ErrorSummaries(answer->diagnostics), IsEmpty());
  EXPECT_EQ(answer->state, space.state());
  ASSERT_TRUE(space.Destroy());
}

// ---- Data source

class SpaceDataSourceTest : public testsupport::ResourceTest {};

TEST_F(SpaceDataSourceTest, LooksTheSpaceUpOnceByNameAndIsIdentifiedByIt) {
  platform_.CreateSpace("looked-up", "team-d");
  platform_.ClearRequests();
  Value state;
  ASSERT_TRUE(host().ReadDataSource("stratova_space", R"({"name": "looked-up"})", &state));
  EXPECT_EQ(state.GetAttr("id").AsString(), "looked-up");
  EXPECT_EQ(state.GetAttr("state").AsString(), "allocated");
  EXPECT_EQ(state.GetAttr("organization").AsString(), "team-d");
  EXPECT_EQ(state.GetAttr("region").AsString(), "virginia");
  EXPECT_FALSE(state.GetAttr("shield").AsBool());
  EXPECT_EQ(state.GetAttr("cidr").AsString(), "10.0.0.0/16");
  EXPECT_EQ(state.GetAttr("data_cidr").AsString(), "10.1.0.0/16");
  EXPECT_EQ(state.GetAttr("trusted_ip_ranges").AsStringList(),
            std::vector<std::string>{"0.0.0.0/0"});
  EXPECT_EQ(state.GetAttr("outbound_ips").AsStringList(),
            (std::vector<std::string>{"52.0.1.1", "52.0.1.2"}));
  const std::string path = "/spaces/looked-up";
  // The ruleset and the NAT record at once, once the space is known to be
  // allocated; the resource's read that follows uses these answers.
  EXPECT_TRUE(
      InSteps(RequestLines(platform_.Requests()),
              {{"GET " + path}, {"GET " + path + "/inbound-ruleset", "GET " + path + "/nat"}}));

  ASSERT_TRUE(host().ReadDataSource(
      "stratova_space", R"({"name": "nowhere"})", nullptr,
      "Get " + platform_.URL() + "/spaces/nowhere: Couldn't find that space."));
}

}  // namespace
