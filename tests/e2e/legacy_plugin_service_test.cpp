// The "Plugin" service of protocol version 4 through the real binary, call by
// call: which arguments each takes, Validate beside Configure, what a failed
// refresh or replacement answers, states stored at older schema versions, and
// which types import.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fake_platform.h"
#include "support/host_harness.h"
#include "support/legacy_host.h"
#include "support/provider_fixture.h"
#include "support/step_runner.h"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using testsupport::Errors;
using Flatmap = std::map<std::string, std::string>;

class LegacyPluginServiceTest : public testsupport::ConfiguredLegacyTest {
 protected:
  // Plans and applies the create of an app; its state.
  json CreateApp(const json& config) {
    json r =
        host_->Plugin("Diff", {{"type", "stratova_app"}, {"state", nullptr}, {"config", config}});
    r = host_->Plugin("Apply", {{"type", "stratova_app"}, {"state", nullptr}, {"diff", r["diff"]}});
    EXPECT_EQ(Errors(r), "");
    return r["state"];
  }
};

// The calls that take no argument ignore whatever comes, null included; every
// other call takes an object and refuses anything else.
TEST_F(LegacyPluginServiceTest, WhichCallsTakeAnArgument) {
  for (const char* operation : {"GetSchema", "Resources", "DataSources", "Stop"}) {
    for (const json& argument : {json(), json(42), json::object()}) {
      SCOPED_TRACE(std::string(operation) + " " + argument.dump());
      testsupport::CallResult r = host_->PluginCall(operation, argument);
      EXPECT_TRUE(r.answered);
      EXPECT_EQ(r.error, "");
      EXPECT_NE(r.result, json());
    }
  }
  for (const char* operation :
       {"Input", "Validate", "Configure", "ValidateResource", "ValidateDataSource", "Diff", "Apply",
        "Refresh", "ImportState", "ReadDataDiff", "ReadDataApply"}) {
    for (const json& argument : {json(), json("text"), json::array()}) {
      SCOPED_TRACE(std::string(operation) + " " + argument.dump());
      testsupport::CallResult r = host_->PluginCall(operation, argument);
      EXPECT_TRUE(r.answered);
      EXPECT_EQ(r.error, "Plugin." + std::string(operation) + ": the argument must be an object");
      EXPECT_EQ(r.result, json());
    }
  }
}

// Validate reports exactly what Configure refuses: the checks of the
// configure function (the headers) as well as the schema's rules (a delay
// below 0), and a configuration that passes one passes the other.
TEST_F(LegacyPluginServiceTest, ValidateReportsWhatConfigureRefuses) {
  const json valid = json::parse(testsupport::ProviderBlock(platform_, {}));
  auto with = [&](const std::string& pointer, json value) {
    json config = valid;
    config[json::json_pointer(pointer)] = std::move(value);
    return config;
  };
  struct Case {
    const char* name;
    json config;
    std::string error;  // a part of the one error; empty: none
  };
  const Case cases[] = {
      {"headers that are not JSON", with("/headers", "not json"), "headers: "},
      {"headers setting Host", with("/headers", R"({"Host": "elsewhere.example"})"),
       "headers: the header \"Host\" cannot be configured: it controls how the request itself "
       "is sent"},
      {"a negative delay", with("/delays/0/post_app_create_delay", -1),
       "expected delays.0.post_app_create_delay to be at least (0), got -1"},
      {"valid", valid, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string validated = Errors(host_->Plugin("Validate", {{"config", c.config}}));
    const std::string configured = Errors(host_->Plugin("Configure", {{"config", c.config}}));
    EXPECT_EQ(validated, configured);
    if (c.error.empty()) {
      EXPECT_EQ(validated, "");
    } else {
      EXPECT_THAT(validated, HasSubstr(c.error));
    }
  }
  // The refused configurations configured nothing: the valid one is in force.
  EXPECT_EQ(CreateApp({{"name", "after-validate"}, {"region", "eu"}})["id"], "after-validate");
}

// A refresh that fails answers the error with the state as the host sent it:
// a null state would tell the host the resource is gone.
TEST_F(LegacyPluginServiceTest, AFailedRefreshAnswersTheStateItWasGiven) {
  const json state = CreateApp({{"name", "refresh-app"}, {"region", "eu"}});
  ASSERT_TRUE(state.is_object());
  fake::Fault fault;
  fault.method = "GET";
  fault.path_prefix = "/apps/refresh-app";
  fault.count = -1;
  fault.reply = {403, R"({"id": "forbidden", "message": "You may not see refresh-app."})"};
  platform_.AddFault(fault);
  json r = host_->Plugin("Refresh", {{"type", "stratova_app"}, {"state", state}});
  platform_.ClearFaults();
  EXPECT_THAT(Errors(r), HasSubstr("You may not see refresh-app."));
  EXPECT_EQ(r["state"], state);
}

// A replacement deletes the old resource first; when that fails, nothing is
// created and the prior state comes back with the error.
TEST_F(LegacyPluginServiceTest, AReplacementWhoseDeleteFailsCreatesNothing) {
  const json state = CreateApp({{"name", "moving-app"}, {"region", "eu"}});
  ASSERT_TRUE(state.is_object());
  json r = host_->Plugin("Diff", {{"type", "stratova_app"},
                                  {"state", state},
                                  {"config", {{"name", "moving-app"}, {"region", "us"}}}});
  const json diff = r["diff"];
  ASSERT_EQ(diff.value("requires_new", false), true) << r.dump();
  fake::Fault fault;
  fault.method = "DELETE";
  fault.path_prefix = "/apps/moving-app";
  fault.count = -1;
  fault.reply = {403, R"({"id": "forbidden", "message": "moving-app is locked."})"};
  platform_.AddFault(fault);
  platform_.ClearRequests();
  r = host_->Plugin("Apply", {{"type", "stratova_app"}, {"state", state}, {"diff", diff}});
  platform_.ClearFaults();
  EXPECT_THAT(Errors(r), HasSubstr("moving-app is locked."));
  EXPECT_EQ(r["state"]["id"], state["id"]);
  EXPECT_EQ(r["state"]["attributes"], state["attributes"]);
  for (const std::string& line : testsupport::RequestLines(platform_.Requests())) {
    EXPECT_NE(line, "POST /apps");
  }
  EXPECT_TRUE(platform_.HasApp("moving-app"));
}

// Refresh and Diff read a stored state of an older schema version from the
// version its meta records (none: 0), and migrate it from there first.
TEST_F(LegacyPluginServiceTest, StatesOfOlderSchemaVersionsMigrateFromTheirMeta) {
  platform_.CreateApp("mig-app");
  const std::string addon_id = platform_.CreateAddon("mig-app", "db:basic", "mig-db");
  const Flatmap by_name = {
      {"id", "mig-db"}, {"app", "mig-app"}, {"plan", "db:basic"}, {"name", "mig-db"}};
  Flatmap config_list = {{"id", addon_id},   {"app", "mig-app"}, {"plan", "db:basic"},
                         {"name", "mig-db"}, {"config.#", "1"},  {"config.0.a", "x"}};
  const std::string lookup_by_name = "GET /apps/mig-app/addons/mig-db";
  struct Case {
    const char* name;
    std::string type;
    json meta;  // null: the state has none
    Flatmap attributes;
    std::string operation;  // Refresh, or Diff with `config`
    json config;
    std::vector<std::string> lookups;    // the migration's requests
    Flatmap expected;                    // in the refreshed state
    std::vector<std::string> unplanned;  // keys (and keys below them) the diff leaves alone
  };
  const Case cases[] = {
      {.name = "add-on at 0: the platform's identifier",
       .type = "stratova_addon",
       .meta = {{"schema_version", "0"}},
       .attributes = by_name,
       .operation = "Refresh",
       .lookups = {lookup_by_name},
       .expected = {{"id", addon_id}}},
      {.name = "add-on without meta: as at 0",
       .type = "stratova_addon",
       .attributes = by_name,
       .operation = "Refresh",
       .lookups = {lookup_by_name},
       .expected = {{"id", addon_id}}},
      {.name = "add-on at 1: the config from a list to a map, no lookup",
       .type = "stratova_addon",
       .meta = {{"schema_version", "1"}},
       .attributes = config_list,
       .operation = "Refresh",
       .expected = {{"id", addon_id}, {"config.%", "1"}, {"config.a", "x"}}},
      {.name = "add-on at 1, planned",
       .type = "stratova_addon",
       .meta = {{"schema_version", "1"}},
       .attributes = config_list,
       .operation = "Diff",
       .config = {{"app", "mig-app"}, {"plan", "db:basic"}, {"config", {{"a", "x"}}}},
       .unplanned = {"config", "id"}},
      {.name = "add-on at 0, planned",
       .type = "stratova_addon",
       .meta = {{"schema_version", "0"}},
       .attributes = by_name,
       .operation = "Diff",
       .config = {{"app", "mig-app"}, {"plan", "db:basic"}, {"name", "mig-db"}},
       .lookups = {lookup_by_name},
       .unplanned = {"id"}},
      {.name = "attachment at 0, planned: the add-on's identifier",
       .type = "stratova_addon_attachment",
       .meta = {{"schema_version", "0"}},
       .attributes =
           {{"id", "mig-db"}, {"app_id", "mig-app"}, {"addon_id", "mig-db"}, {"name", "DB"}},
       .operation = "Diff",
       .config = {{"app_id", "mig-app"}, {"addon_id", addon_id}, {"name", "DB"}},
       .lookups = {lookup_by_name},
       .unplanned = {"addon_id"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json state = {{"id", c.attributes.at("id")}, {"attributes", c.attributes}};
    if (!c.meta.is_null()) state["meta"] = c.meta;
    json argument = {{"type", c.type}, {"state", state}};
    if (c.operation == "Diff") argument["config"] = c.config;
    platform_.ClearRequests();
    const json r = host_->Plugin(c.operation, argument);
    EXPECT_EQ(Errors(r), "") << r.dump();
    std::vector<std::string> lookups;
    for (const std::string& line : testsupport::RequestLines(platform_.Requests())) {
      if (line.starts_with("GET /apps/mig-app/addons/")) lookups.push_back(line);
    }
    EXPECT_EQ(lookups, c.lookups);
    if (c.operation == "Refresh") {
      const json attributes = r["state"].value("attributes", json::object());
      for (const auto& [key, value] : c.expected)
        EXPECT_EQ(attributes.value(key, ""), value) << key;
      EXPECT_FALSE(attributes.contains("config.#")) << attributes.dump();
      EXPECT_FALSE(attributes.contains("config.0.a")) << attributes.dump();
    } else {
      const json planned = r["diff"].is_object() ? r["diff"]["attributes"] : json::object();
      for (const auto& [key, change] : planned.items()) {
        for (const std::string& left : c.unplanned) {
          EXPECT_FALSE(key == left || key.starts_with(left + "."))
              << key << " is planned: " << change.dump();
        }
      }
    }
  }
}

// Every resource type imports but the inbound ruleset, which has no importer.
TEST_F(LegacyPluginServiceTest, ResourcesTellsWhichTypesImport) {
  const json resources = host_->Plugin("Resources", json::object());
  const json schemas = host_->Plugin("GetSchema", json::object())["resource_schemas"];
  ASSERT_EQ(resources.size(), schemas.size());
  for (const json& r : resources) {
    const std::string name = r.value("name", "");
    SCOPED_TRACE(name);
    EXPECT_TRUE(schemas.contains(name));
    EXPECT_EQ(r.value("importable", false), name != "stratova_space_inbound_ruleset");
  }
}

}  // namespace
