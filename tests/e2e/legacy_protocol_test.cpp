// Protocol version 4 through the real binary: negotiation, the control stream,
// the pipe streams, resources' whole lives with the same platform requests as
// over version 5, malformed input, and all of it inside mutual TLS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>

#include "plugin/legacy/mux.h"
#include "plugin/legacy/server.h"
#include "support/fake_platform.h"
#include "support/host_harness.h"
#include "support/legacy_host.h"
#include "support/provider_fixture.h"
#include "support/step_runner.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;
using testsupport::LegacyHost;
using testsupport::PluginProcess;
namespace legacy = plugin::legacy;

// The exact text that stands for a value not yet known. In a configuration it must plan as
// computed, and no attribute may still hold it after an apply.
constexpr const char* kUnknown = "74D93920-ED26-11E3-AC10-0800200C9A66";

using testsupport::StartLegacy;

std::unique_ptr<LegacyHost> Connect(PluginProcess& p) { return testsupport::ConnectLegacy(p); }

// "METHOD path" of each request with the platform's generated identifiers
// (release IDs, UUIDs) replaced, so two runs compare. The lookups of a read
// go out at once, in any order: each run of GETs is sorted.
std::vector<std::string> Normalised(const std::vector<fake::RecordedRequest>& requests) {
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  std::vector<std::string> out;
  for (const std::string& line : testsupport::RequestLines(requests)) {
    out.push_back(std::regex_replace(line, uuid, "{uuid}"));
  }
  auto is_get = [](const std::string& line) { return line.rfind("GET ", 0) == 0; };
  for (auto run = out.begin(); run != out.end();) {
    run = std::find_if(run, out.end(), is_get);
    auto end = std::find_if_not(run, out.end(), is_get);
    std::sort(run, end);
    run = end;
  }
  return out;
}

// The parameter chooses the transport: each TEST_P below runs once over plain TCP and once inside
// mutual TLS, and must behave the same.
class LegacyProtocolTest : public ::testing::TestWithParam<bool> {
 protected:
  bool mtls() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Transport, LegacyProtocolTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "MutualTls" : "PlainTcp"; });

// ---- Negotiation

TEST(LegacyNegotiation, HostsWithoutVersion5AreServedVersion4) {
  // Three kinds of host end up with version 4: one that names no versions, one that names only 4,
  // and one whose list has 4 and a higher number but not 5.
  for (std::optional<std::string> versions :
       {std::optional<std::string>(), std::optional<std::string>("4"),
        std::optional<std::string>("3,4,6")}) {
    SCOPED_TRACE(versions.value_or("(unset)"));
    auto p = StartLegacy(false, versions);
    ASSERT_EQ(p->handshake().transport, "netrpc");
    auto host = Connect(*p);
    ASSERT_TRUE(host);
    testsupport::CallResult ping = host->Control("Control.Ping");
    EXPECT_TRUE(ping.answered);
    EXPECT_EQ(ping.error, "");
    // A ping has nothing to return, so its result is JSON null, which is what a default json()
    // compares equal to.
    EXPECT_EQ(ping.result, json());
  }
}

// ---- The control stream

TEST_P(LegacyProtocolTest, ControlStreamPingsDispensesAndQuits) {
  auto p = StartLegacy(mtls());
  auto host = Connect(*p);
  ASSERT_TRUE(host);
  // This ping belongs to the session itself. The one on the next line is a call on the control
  // stream, so the two test different layers.
  EXPECT_TRUE(host->session().Ping(42, std::chrono::seconds(5)));
  EXPECT_EQ(host->Control("Control.Ping").error, "");

  // An unknown plug-in type is answered with an error and does not end the control stream, which
  // the Dispense below still needs.
  testsupport::CallResult unknown = host->Control("Dispenser.Dispense", "provisioner");
  EXPECT_TRUE(unknown.answered);
  EXPECT_EQ(unknown.error, "unknown plugin type: provisioner");
  EXPECT_EQ(unknown.result, json());

  // After the streams 1, 3 and 5, the plug-in names 7, and the host opens it.
  ASSERT_TRUE(host->Dispense());
  EXPECT_EQ(host->dispensed_stream(), 7u);
  json resources = host->Plugin("Resources", json::object());
  ASSERT_TRUE(resources.is_array());
  // The library writes object keys in sorted order, so a text match on the dumped answer is
  // stable.
  EXPECT_THAT(resources.dump(), HasSubstr(R"({"importable":true,"name":"stratova_app"})"));
  EXPECT_THAT(host->Plugin("DataSources", nullptr).dump(), HasSubstr(R"({"name":"stratova_team"})"));

  // The order matters: the plug-in must answer the call before it exits, and exit with 0.
  testsupport::CallResult quit = host->Control("Control.Quit");
  EXPECT_TRUE(quit.answered);
  EXPECT_EQ(quit.error, "");
  EXPECT_EQ(p->WaitForExit(10s), 0);
  // Waits for the session to end before the go-away code is read, since the code may arrive after
  // the answer to Quit.
  host->session().Wait();
  EXPECT_EQ(host->session().go_away_received(), legacy::kNormal);
}

// A stream the host opens without Dispense is reset without being
// acknowledged, and still uses up its number; no number the host used, and
// closed, can be opened again.
TEST(LegacyControl, AStreamTheHostOpensWithoutDispenseIsResetAndNumbersAreUsedOnce) {
  auto p = StartLegacy();
  auto host = Connect(*p);
  ASSERT_TRUE(host);
  auto stray = host->session().Open();  // 7, never dispensed
  ASSERT_TRUE(stray);
  char byte;
  EXPECT_EQ(stray->Read(&byte, 1), 0u);
  EXPECT_TRUE(stray->reset());
  EXPECT_FALSE(stray->acknowledged());
  EXPECT_TRUE(p->WaitForStderr("[ERR] plugin: stream 7 was not dispensed"));
  EXPECT_EQ(host->Control("Control.Ping").error, "");

  // 7 is used up: Dispense names 9, which is acknowledged and served.
  ASSERT_TRUE(host->Dispense());
  EXPECT_EQ(host->dispensed_stream(), 9u);
  EXPECT_EQ(testsupport::Errors(host->Plugin("Resources", json::object())), "");
  EXPECT_TRUE(host->plugin().stream().acknowledged());

  // The control stream reset, and the provider stream finished by both sides,
  // are gone for good: opening either again is refused.
  host->control().stream().Reset();
  host->plugin().stream().Finish();
  auto answers = testsupport::AnswersUntilTheEnd(*host, host->plugin());  // the plug-in finishes
  ASSERT_TRUE(answers);
  EXPECT_TRUE(answers->empty());
  for (uint32_t used : {1u, 9u}) {
    SCOPED_TRACE(used);
    ASSERT_TRUE(host->session().WriteRaw(testsupport::FlagsFrame(used, legacy::kOpen)));
    EXPECT_TRUE(p->WaitForStderr("[ERR] plugin: stream " + std::to_string(used) +
                                 " may not be opened by the peer"));
  }
  EXPECT_TRUE(host->session().Ping(3, 5s));
  EXPECT_FALSE(p->WaitForExit(10ms));
}

// ---- The pipe streams

TEST(LegacyPipes, StandardOutputAndErrorReachTheirStreams) {
  // Uses the test plug-in binary, which writes "pipe probe" lines to its standard output and
  // error. Both must reach the host over their streams.
  auto p = StartLegacy(false, "4", QV_TEST_PLUGIN_BINARY);
  auto host = Connect(*p);
  ASSERT_TRUE(host);
  EXPECT_TRUE(host->WaitForPipe(legacy::kStdoutStream, "pipe probe ")) << p->Stderr();
  EXPECT_TRUE(host->WaitForPipe(legacy::kStderrStream, "pipe probe "));
  // Whole lines, as written.
  const std::string out = host->PipeBytes(legacy::kStdoutStream);
  // Takes the text up to the first newline, and the pattern must match all of it, so a line that
  // arrives broken or mixed with another fails.
  EXPECT_THAT(out.substr(0, out.find('\n')), ::testing::MatchesRegex("pipe probe [0-9]+"));
  // The handshake is all the host's standard output ever shows.
  EXPECT_EQ(p->Stdout(), p->HandshakeLine().value_or("?"));
}

// ---- Whole lives

// One resource's life over version 4 as the step runner drives it over
// version 5: validate, diff, apply, diff (empty), refresh, diff (empty),
// import (unless `import_id` is empty), refresh, destroy. Returns the state
// after the apply.
json LiveThrough(LegacyHost& host, const std::string& type, const json& config,
                 const std::string& import_id, const std::set<std::string>& not_imported) {
  // Errors gives an empty string when the answer reports no error, so each step is checked by
  // comparing with "".
  json r = host.Plugin("ValidateResource", {{"type", type}, {"config", config}});
  EXPECT_EQ(testsupport::Errors(r), "");

  // A null state asks for the plan of a create.
  r = host.Plugin("Diff", {{"type", type}, {"state", nullptr}, {"config", config}});
  EXPECT_EQ(testsupport::Errors(r), "");
  // Copied because r is overwritten by the next call, and Apply must get exactly the diff that was
  // planned.
  const json diff = r["diff"];
  EXPECT_TRUE(diff.is_object()) << r.dump();
  // A missing path yields the default false, so a diff without an id entry fails the check and
  // does not throw.
  EXPECT_EQ(diff.value(json::json_pointer("/attributes/id/new_computed"), false), true)
      << diff.dump();

  // Apply takes the old state and the diff but no configuration, so everything the create needs
  // must be in the diff.
  r = host.Plugin("Apply", {{"type", type}, {"state", nullptr}, {"diff", diff}});
  EXPECT_EQ(testsupport::Errors(r), "");
  const json state = r["state"];
  EXPECT_TRUE(state.is_object() && state["id"].is_string()) << r.dump();
  const json attributes = state.value("attributes", json::object());
  for (const auto& [key, value] : attributes.items()) {
    EXPECT_NE(value, kUnknown) << key << " is still unknown after the apply";
  }

  // A null diff means that there is nothing to change.
  r = host.Plugin("Diff", {{"type", type}, {"state", state}, {"config", config}});
  EXPECT_EQ(r["diff"], json()) << "a plan right after the apply: " << r.dump();
  r = host.Plugin("Refresh", {{"type", type}, {"state", state}});
  EXPECT_EQ(testsupport::Errors(r), "");
  // The steps from here on use the refreshed state, while the function returns the one from the
  // apply.
  const json refreshed = r["state"];
  EXPECT_EQ(refreshed["id"], state["id"]);
  r = host.Plugin("Diff", {{"type", type}, {"state", refreshed}, {"config", config}});
  EXPECT_EQ(r["diff"], json()) << "a plan after a refresh: " << r.dump();

  if (!import_id.empty()) {
    r = host.Plugin("ImportState", {{"type", type}, {"id", import_id}});
    EXPECT_EQ(testsupport::Errors(r), "");
    EXPECT_EQ(r["states"].size(), 1u) << r.dump();
  }
  // Repeats the condition because the check above does not stop the function on failure, and
  // states[0] must exist before it is used.
  if (!import_id.empty() && r["states"].size() == 1) {
    EXPECT_EQ(r["states"][0]["type"], type);
    // The imported state is refreshed first, so that both sides of the comparison have been read
    // back from the platform.
    json read = host.Plugin("Refresh", {{"type", type}, {"state", r["states"][0]["state"]}});
    EXPECT_EQ(testsupport::Errors(read), "");
    json imported = read["state"].value("attributes", json::object());
    json expected = refreshed["attributes"];
    for (const std::string& name : not_imported) {
      for (json* attrs : {&imported, &expected}) {
        for (auto it = attrs->begin(); it != attrs->end();) {
          // Attributes are flat, so a map or list is spread over dotted keys. For "config_vars"
          // this removes "config_vars" and "config_vars.PLAIN" but leaves "all_config_vars.PLAIN".
          // erase returns the next element; stepping on from an erased one would be invalid.
          it = it.key() == name || it.key().starts_with(name + ".") ? attrs->erase(it) : std::next(it);
        }
      }
    }
    EXPECT_EQ(imported, expected);
  }

  // A null configuration with an existing state plans the destroy, and the Apply that follows must
  // return a null state.
  r = host.Plugin("Diff", {{"type", type}, {"state", refreshed}, {"config", nullptr}});
  EXPECT_EQ(r["diff"].value("destroy", false), true) << r.dump();
  r = host.Plugin("Apply", {{"type", type}, {"state", refreshed}, {"diff", r["diff"]}});
  EXPECT_EQ(testsupport::Errors(r), "");
  EXPECT_EQ(r["state"], json());
  return state;
}

// One configuration serves both protocol runs; if they differed, the request lists could not be
// compared.
const char* kAppConfig = R"({
    "name": "legacy-app", "region": "eu", "organization": [{"name": "team-a"}],
    "config_vars": {"PLAIN": "plain-1"}, "buildpacks": ["stratova/ruby"]})";

TEST_P(LegacyProtocolTest, AnAppLivesWithTheSameRequestsAsOverVersion5) {
  fake::FakePlatform platform;
  std::vector<std::string> over5;
  {
    testsupport::ConfiguredProvider provider;
    ASSERT_TRUE(provider.Start(platform));
    testsupport::StepRunner app(provider.host(), "stratova_app");
    ASSERT_TRUE(app.Apply(testsupport::Step::Config(kAppConfig)));
    // Leaves out the same three attributes as the version 4 run below, so that both runs take the
    // same steps.
    ASSERT_TRUE(app.ImportAndVerify(testsupport::ImportStep::Id("legacy-app").Ignoring(
        {"config_vars", "sensitive_config_vars", "buildpacks"})));
    ASSERT_TRUE(app.Destroy());
    // Taken after the destroy, so the list covers the whole life of the app, from the provider's
    // configuration on.
    over5 = Normalised(platform.Requests());
    EXPECT_TRUE(provider.StopAndScanForSecrets());
  }
  // Both runs share one platform. Without this the requests of the first would also appear in the
  // list of the second.
  platform.ClearRequests();

  auto p = StartLegacy(mtls());
  auto host = Connect(*p);
  ASSERT_TRUE(host);
  ASSERT_TRUE(host->Dispense());
  json schema = host->Plugin("GetSchema", json::object());
  // The counts here and on the next line are exact, so adding or removing a type means changing
  // them.
  EXPECT_EQ(schema["resource_schemas"].size(), 24u);
  EXPECT_EQ(schema["data_source_schemas"].size(), 5u);
  // The same provider block as the other fixtures use, parsed because version 4 calls take the
  // configuration as a JSON value.
  const json config = json::parse(testsupport::ProviderBlock(platform, {}));
  EXPECT_EQ(testsupport::Errors(host->Plugin("Validate", {{"config", config}})), "");
  EXPECT_EQ(testsupport::Errors(host->Plugin("Configure", {{"config", config}})), "");

  json state = LiveThrough(*host, "stratova_app", json::parse(kAppConfig), "legacy-app",
                           {"config_vars", "sensitive_config_vars", "buildpacks"});
  EXPECT_EQ(state["id"], "legacy-app");
  // The count of a list is stored under "#", and numbers are text in this form of state, hence
  // "1".
  EXPECT_EQ(state["attributes"]["organization.#"], "1");
  EXPECT_EQ(state["attributes"]["organization.0.name"], "team-a");
  EXPECT_EQ(state["attributes"]["config_vars.PLAIN"], "plain-1");
  EXPECT_EQ(state["attributes"]["buildpacks.0"], "stratova/ruby");
  EXPECT_FALSE(platform.HasApp("legacy-app"));
  // Compares the requests one by one and in order, not just as a set.
  EXPECT_EQ(Normalised(platform.Requests()), over5);

  EXPECT_EQ(host->Control("Control.Quit").error, "");
  EXPECT_EQ(p->WaitForExit(10s), 0);
  // Scanned after the exit, so the log also covers the shutdown.
  EXPECT_TRUE(testsupport::ScanForSecrets(p->Stderr(), testsupport::CredentialSecrets()));
}

// An update and a replacement: the diff names what changes and what forces
// the new resource, and Apply carries both out.
TEST(LegacyResources, AnUpdateAndAReplacementOfAnApp) {
  fake::FakePlatform platform;
  // No ConfiguredProvider runs in this test, so the test itself makes the platform ask for the
  // credentials that the provider block carries.
  platform.RequireBasicAuth(testsupport::ConfiguredProvider::kEmail,
                            testsupport::ConfiguredProvider::kAPIKey);
  auto p = StartLegacy();
  auto host = Connect(*p);
  // The && keeps Dispense from being called on a null host.
  ASSERT_TRUE(host && host->Dispense());
  json r = host->Plugin("Configure", {{"config", json::parse(testsupport::ProviderBlock(platform, {}))}});
  ASSERT_EQ(testsupport::Errors(r), "");
  const json created = {{"name", "up-app"}, {"region", "eu"}, {"config_vars", {{"A", "1"}}}};
  // The diff of this call is the input of the Apply on the next line; r is then overwritten with
  // its result.
  r = host->Plugin("Diff", {{"type", "stratova_app"}, {"state", nullptr}, {"config", created}});
  r = host->Plugin("Apply", {{"type", "stratova_app"}, {"state", nullptr}, {"diff", r["diff"]}});
  json state = r["state"];
  ASSERT_TRUE(state.is_object()) << r.dump();

  const json updated = {{"name", "up-app"}, {"region", "eu"}, {"config_vars", {{"A", "2"}}}};
  r = host->Plugin("Diff", {{"type", "stratova_app"}, {"state", state}, {"config", updated}});
  json diff = r["diff"];
  EXPECT_EQ(diff["requires_new"], false);
  // Compares the whole entry, so a wrong flag fails as surely as a wrong value: the change from
  // "1" to "2" is known at plan time and forces nothing.
  EXPECT_EQ(diff["attributes"]["config_vars.A"],
            json({{"old", "1"}, {"new", "2"}, {"new_computed", false}, {"new_removed", false},
                  {"requires_new", false}}));
  r = host->Plugin("Apply", {{"type", "stratova_app"}, {"state", state}, {"diff", diff}});
  EXPECT_EQ(testsupport::Errors(r), "");
  state = r["state"];
  EXPECT_EQ(state["attributes"]["config_vars.A"], "2");
  // Asks the platform as well, since the state alone could show a value that was never sent.
  EXPECT_EQ(platform.ConfigVars("up-app").at("A"), "2");

  // Differs from the updated configuration only in the region, so the replacement can have no
  // other cause.
  const json moved = {{"name", "up-app"}, {"region", "us"}, {"config_vars", {{"A", "2"}}}};
  r = host->Plugin("Diff", {{"type", "stratova_app"}, {"state", state}, {"config", moved}});
  diff = r["diff"];
  EXPECT_EQ(diff["requires_new"], true) << diff.dump();
  EXPECT_EQ(diff["attributes"]["region"]["requires_new"], true);
  EXPECT_EQ(diff["attributes"]["region"]["new"], "us");
  platform.ClearRequests();
  // One Apply does both halves of the replacement. Old and new app have the same name, so the
  // DELETE must come before the POST.
  r = host->Plugin("Apply", {{"type", "stratova_app"}, {"state", state}, {"diff", diff}});
  EXPECT_EQ(testsupport::Errors(r), "");
  EXPECT_EQ(r["state"]["attributes"]["region"], "us");
  const auto lines = testsupport::RequestLines(platform.Requests());
  // Guards the two indexes below; requests after the first two are not pinned.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "DELETE /apps/up-app");
  EXPECT_EQ(lines[1], "POST /apps");
  r = host->Plugin("Diff", {{"type", "stratova_app"}, {"state", r["state"]}, {"config", moved}});
  EXPECT_EQ(r["diff"], json());
}

// A second type, with a set of nested blocks, and a data source.
TEST(LegacyResources, AnInboundRulesetLivesAndATeamIsRead) {
  fake::FakePlatform platform;
  platform.RequireBasicAuth(testsupport::ConfiguredProvider::kEmail,
                            testsupport::ConfiguredProvider::kAPIKey);
  // The ruleset refers to this space by name, so it must exist before the apply.
  platform.CreateSpace("sp-r");
  auto p = StartLegacy();
  auto host = Connect(*p);
  ASSERT_TRUE(host && host->Dispense());
  json r = host->Plugin("Configure", {{"config", json::parse(testsupport::ProviderBlock(platform, {}))}});
  ASSERT_EQ(testsupport::Errors(r), "");
  const json config = json::parse(R"({"space": "sp-r", "rule": [
      {"action": "allow", "source": "10.1.0.0/16"}, {"action": "deny", "source": "10.2.0.0/16"}]})");
  // The empty import ID skips the import, so the set of names to leave out is not needed either.
  json state = LiveThrough(*host, "stratova_space_inbound_ruleset", config, "", {});
  EXPECT_EQ(state["attributes"]["rule.#"], "2");
  // Searches all attributes for the address, so the test does not depend on the key that an
  // element of a set is stored under.
  EXPECT_THAT(state["attributes"].dump(), HasSubstr(R"("10.2.0.0/16")"));

  r = host->Plugin("ValidateDataSource", {{"type", "stratova_team"}, {"config", {{"name", "team-a"}}}});
  EXPECT_EQ(testsupport::Errors(r), "");
  // A data source is read in two calls: the first turns the configuration into a diff, the second
  // takes that diff, without a state, and returns what was read.
  r = host->Plugin("ReadDataDiff", {{"type", "stratova_team"}, {"config", {{"name", "team-a"}}}});
  EXPECT_EQ(r["diff"]["attributes"]["name"]["new"], "team-a");
  r = host->Plugin("ReadDataApply", {{"type", "stratova_team"}, {"diff", r["diff"]}});
  EXPECT_EQ(testsupport::Errors(r), "");
  EXPECT_EQ(r["state"]["attributes"]["name"], "team-a") << r.dump();
}

// A configuration value not yet known plans as computed.
TEST(LegacyResources, AValueNotYetKnownPlansAsComputed) {
  // Configure is never called here, so these plans must work without a platform.
  auto p = StartLegacy();
  auto host = Connect(*p);
  ASSERT_TRUE(host && host->Dispense());
  json r = host->Plugin("Diff", {{"type", "stratova_app"},
                                 {"state", nullptr},
                                 {"config", {{"name", kUnknown}, {"region", "eu"}}}});
  EXPECT_EQ(r["diff"]["attributes"]["name"]["new_computed"], true) << r.dump();
  EXPECT_EQ(r["diff"]["attributes"]["region"]["new"], "eu");
  // The name is misspelt on purpose: an argument that the schema does not have must be reported by
  // name.
  r = host->Plugin("Diff", {{"type", "stratova_app"}, {"state", nullptr}, {"config", {{"nmae", "x"}}}});
  EXPECT_EQ(testsupport::Errors(r), "unsupported argument \"nmae\"");
  r = host->Plugin("Diff", {{"type", "stratova_nothing"}, {"state", nullptr}, {"config", json::object()}});
  EXPECT_EQ(testsupport::Errors(r), "unknown resource type: stratova_nothing");
}

// A config var in both of an app's maps is refused when the configuration is
// validated over version 4 too, before a replacement could destroy the app.
TEST(LegacyResources, ADuplicateConfigVarIsRefusedWhenValidated) {
  auto p = StartLegacy();
  auto host = Connect(*p);
  ASSERT_TRUE(host && host->Dispense());
  json r = host->Plugin("ValidateResource",
                        {{"type", "stratova_app"},
                         {"config", {{"name", "dup"}, {"region", "eu"}, {"config_vars", {{"A", "1"}}},
                                     {"sensitive_config_vars", {{"A", "s"}}}}}});
  EXPECT_EQ(testsupport::Errors(r), "[ERROR] Detected duplicate config vars: [A]");
}

// A quantity no operation may read is refused over version 4 too: when it is
// planned, and when it arrives with the apply after it was planned as not yet
// known. Nothing reaches the platform.
TEST(LegacyResources, AQuantityNoOperationMayReadIsRefusedBeforeAnyCall) {
  fake::FakePlatform platform;
  auto p = StartLegacy();
  auto host = Connect(*p);
  ASSERT_TRUE(host && host->Dispense());
  json r = host->Plugin("Configure", {{"config", json::parse(testsupport::ProviderBlock(platform, {}))}});
  ASSERT_EQ(testsupport::Errors(r), "");
  platform.ClearRequests();

  const json formation = {{"app", "a"}, {"type", "web"}, {"size", "Hobby"}};
  const std::string range =
      "quantity: must be a whole number from -9223372036854775808 to 9223372036854775807, got ";
  json known = formation;
  known["quantity"] = 1e308;
  r = host->Plugin("Diff", {{"type", "stratova_formation"}, {"state", nullptr}, {"config", known}});
  EXPECT_EQ(testsupport::Errors(r), range + "1e+308");

  json later = formation;
  later["quantity"] = kUnknown;
  r = host->Plugin("Diff", {{"type", "stratova_formation"}, {"state", nullptr}, {"config", later}});
  ASSERT_EQ(testsupport::Errors(r), "");
  json diff = r["diff"];
  ASSERT_EQ(diff["attributes"]["quantity"]["new_computed"], true) << diff.dump();
  // The host fills in what it learnt since.
  diff["attributes"]["quantity"]["new"] = "9223372036854775808";
  diff["attributes"]["quantity"]["new_computed"] = false;
  r = host->Plugin("Apply", {{"type", "stratova_formation"}, {"state", nullptr}, {"diff", diff}});
  EXPECT_EQ(testsupport::Errors(r), range + "9223372036854775808");
  EXPECT_EQ(r["state"], json()) << r.dump();
  EXPECT_TRUE(platform.Requests().empty());
}

// ---- Malformed input

using testsupport::FrameHeader;

// Every malformed frame, the connection ending inside one included, gets a
// go-away with the protocol-error code before the plug-in closes; a host that
// ended only its sending direction reads it.
TEST_P(LegacyProtocolTest, AMalformedFrameEndsItsSessionOnly) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* log;
    bool truncated;  // the host ends its direction after the bytes
  };
  const Case cases[] = {
      {"truncated header", FrameHeader(0, 0, 0, 1, 4).substr(0, 5),
       "[ERR] plugin: connection ended inside a frame header", true},
      {"truncated data frame", FrameHeader(0, 0, 0, 1, 10) + "abc",
       "[ERR] plugin: ending the session: connection ended inside a data frame of stream 1", true},
      {"unknown frame type", FrameHeader(0, 9, 0, 1, 0),
       "[ERR] plugin: ending the session: unknown frame type 9", false},
      {"unknown version", FrameHeader(1, 0, 0, 1, 0),
       "[ERR] plugin: ending the session: unsupported frame version 1", false},
      {"huge length", FrameHeader(0, 0, 0, 1, 0xfffffff0u),
       "[ERR] plugin: ending the session: data frame of 4294967280 bytes on stream 1 exceeds "
       "the window of 262144 bytes",
       false},
  };
  auto p = StartLegacy(mtls());
  auto bystander = Connect(*p);
  ASSERT_TRUE(bystander && bystander->Dispense());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = Connect(*p);
    ASSERT_TRUE(host);
    // One round trip first, so the plug-in has finished its side of the TLS
    // handshake (its session tickets included) before the bytes this case is
    // about.
    ASSERT_EQ(host->Control("Control.Ping").error, "");
    ASSERT_TRUE(host->session().WriteRaw(c.bytes));
    if (c.truncated) host->session().CloseWrite();
    EXPECT_TRUE(p->WaitForStderr(c.log)) << p->Stderr();
    host->session().Wait();
    EXPECT_EQ(host->session().go_away_received(), legacy::kProtocolError);
    // The other session, and the process, go on.
    EXPECT_EQ(bystander->Control("Control.Ping").error, "");
    EXPECT_EQ(testsupport::Errors(bystander->Plugin("GetSchema", json::object())), "");
  }
  EXPECT_FALSE(p->WaitForExit(10ms));
}

TEST_P(LegacyProtocolTest, InvalidJsonEndsItsStreamAndAnUnknownMethodIsAnswered) {
  auto p = StartLegacy(mtls());
  auto host = Connect(*p);
  ASSERT_TRUE(host && host->Dispense());

  // An unknown method and a wrong argument are faults of a single call: each is answered with an
  // error, and the same stream takes the next call.
  testsupport::CallResult r = host->Control("Control.Nope");
  EXPECT_TRUE(r.answered);
  EXPECT_EQ(r.error, "rpc: can't find method Control.Nope");
  r = host->PluginCall("Nope", json::object());
  EXPECT_EQ(r.error, "rpc: can't find method Plugin.Nope");
  r = host->PluginCall("Diff", "not an object");
  EXPECT_EQ(r.error, "Plugin.Diff: the argument must be an object");
  EXPECT_EQ(host->Control("Control.Ping").error, "");  // the same stream goes on

  struct Case {
    const char* name;
    const char* line;
  };
  // The first line never closes its array and object. Without the newline it has 69 bytes, the
  // number in the log text expected below, so changing the line means changing that number.
  const Case cases[] = {
      {"invalid JSON", "{\"method\": \"Control.Ping\", \"id\": 1, \"params\": [\"s3cret-in-a-bad-line\"\n"},
      {"no method", "{\"params\": [], \"id\": 1}\n"},
      {"params not an array", "{\"method\": \"Control.Ping\", \"params\": 5, \"id\": 1}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a connection of its own, because the bad line costs the session its control
    // stream.
    auto other = Connect(*p);
    ASSERT_TRUE(other && other->Dispense());
    // Written straight to the stream, since a normal call would always send a well-formed request.
    ASSERT_TRUE(other->control().stream().Write(c.line));
    char byte;
    EXPECT_EQ(other->control().stream().Read(&byte, 1), 0u);  // reset
    EXPECT_TRUE(p->WaitForStderr("[ERR] plugin: invalid request on stream 1: "));
    // The session's other stream still answers.
    EXPECT_EQ(testsupport::Errors(other->Plugin("GetSchema", json::object())), "");
  }
  EXPECT_TRUE(p->WaitForStderr(
      "[ERR] plugin: invalid request on stream 1: a line of 69 bytes is not valid JSON"));
  // The log gives the length of the bad line but must not quote it, because such a line can hold a
  // secret.
  EXPECT_TRUE(testsupport::ScanForSecrets(p->Stderr(), {"s3cret-in-a-bad-line"}));
  EXPECT_EQ(host->Control("Control.Ping").error, "");
}

// The nesting bound counts the whole request line: the request object and
// its "params" array are two of the 64 levels, so the argument holds 62.
TEST(LegacyRequests, TheNestingBoundCountsTheRequestLine) {
  auto p = StartLegacy();
  auto keep = Connect(*p);  // the plug-in ends with the host's last connection
  auto nested = [](int levels) {
    return std::string(static_cast<size_t>(levels), '[') +
           std::string(static_cast<size_t>(levels), ']');
  };
  for (int levels : {62, 63}) {
    SCOPED_TRACE(levels);
    auto host = Connect(*p);
    ASSERT_TRUE(host);
    const std::string line = R"({"method": "Control.Ping", "params": [)" + nested(levels) +
                             R"(], "id": 1})"
                             "\n";
    ASSERT_TRUE(host->control().stream().Write(line));
    std::string answer;
    if (levels == 62) {
      ASSERT_TRUE(host->control().ReadLine(&answer));
      EXPECT_EQ(json::parse(answer), json({{"error", nullptr}, {"id", 1}, {"result", nullptr}}));
    } else {
      EXPECT_FALSE(host->control().ReadLine(&answer));  // reset
      EXPECT_TRUE(p->WaitForStderr("[ERR] plugin: invalid request on stream 1: a line of " +
                                   std::to_string(line.size() - 1) +
                                   " bytes is not valid JSON (or nests deeper than 64 levels)"));
    }
  }
}

// ---- Mutual TLS

TEST(LegacyTls, AHostWithoutItsCertificateIsRefused) {
  auto p = StartLegacy(/*mtls=*/true);
  auto refused = LegacyHost::Connect(*p, /*present_client_cert=*/false);
  // Connect may succeed or fail here; either is accepted, as long as no call is answered.
  if (refused.ok()) {
    // TLS 1.3 reports the refusal after the client's handshake: the first call fails.
    EXPECT_FALSE((*refused)->Control("Control.Ping").answered);
  }
  EXPECT_TRUE(p->WaitForStderr("[ERR] plugin: TLS handshake failed"));
  // The same process must still serve a host that does present its certificate.
  auto host = Connect(*p);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->Control("Control.Ping").error, "");
}

}  // namespace
