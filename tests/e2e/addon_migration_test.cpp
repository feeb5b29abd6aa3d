// Stored add-on and attachment states of older schema versions through
// UpgradeResourceState of the real binary: what each rewrite makes of the flat
// state, which lookups it costs, and its errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "e2e/resource_test.h"
#include "framework/codec.h"
#include "support/fake_platform.h"
#include "support/host.h"

namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using testsupport::ErrorSummaries;
using testsupport::RequestLines;
using Flatmap = std::map<std::string, std::string>;

// A failed call, the provider's error diagnostics and a state that cannot be decoded all end up in
// `errors`, so a case that expects no errors also proves that the call went through and its answer
// could be read.
struct Upgraded {
  json state = nullptr;  // the upgraded state as JSON; null when none came
  std::vector<std::string> errors;
};

// Set-up seeds one app with one add-on, whose name "mig-db" stands in the old states where the
// current ones hold an ID. JSONStatesAreNotMigrated expects an empty request record without
// clearing it first, so set-up must not leave any request behind.
class AddonMigrationTest : public testsupport::ResourceTest {
 public:
  void SetUp() override {
    platform_.CreateApp("mig-app");
    addon_id_ = platform_.CreateAddon("mig-app", "db:basic", "mig-db");
    ResourceTest::SetUp();
  }

  // UpgradeResourceState of a flat state (or, with `json_state`, a JSON one).
  Upgraded Upgrade(const std::string& type_name, int64_t version, const Flatmap& flatmap,
                   const std::string& json_state = "") {
    qvplugin5::UpgradeResourceState::Request request;
    request.set_type_name(type_name);
    request.set_version(version);
    request.mutable_raw_state()->mutable_flatmap()->insert(flatmap.begin(), flatmap.end());
    // Both forms are set on the request and the unused one stays empty: flat cases send an empty
    // JSON text, the JSON test sends an empty flat map.
    request.mutable_raw_state()->set_json(json_state);
    qvplugin5::UpgradeResourceState::Response response;
    Upgraded out;
    grpc::Status status =
        host().stub().UpgradeResourceState(testsupport::Host::Context().get(), request, &response);
    // The prefix set here occurs in none of the expected errors, so a call that fails outright
    // cannot pass for a migration error.
    if (!status.ok()) {
      out.errors.push_back("UpgradeResourceState: " + status.error_message());
      return out;
    }
    out.errors = ErrorSummaries(testsupport::FromProto(response.diagnostics()));
    // A response without a state leaves `state` null, which is also the default of Case::expected;
    // the error cases rely on that.
    if (response.has_upgraded_state()) {
      // Decoding goes by the type of the current schema, so a rewrite whose result does not fit it
      // turns up as an error here.
      auto value = framework::DecodeMsgpack(response.upgraded_state().msgpack(),
                                            host().ResourceSchema(type_name)->type);
      if (!value.ok()) {
        out.errors.push_back("upgraded state: " + value.error().message());
      } else {
        // Going through JSON text makes the comparison independent of key order and gives readable
        // output when it fails.
        out.state = json::parse(framework::EncodeJson(*value));
      }
    }
    return out;
  }

  // The ID the platform gave "mig-db". Expected states and request paths are built from it, so the
  // tests do not depend on a fixed value.
  std::string addon_id_;
};

// An add-on state with these attributes set and the rest null.
json AddonState(json set) {
  // The nulls are spelled out because whole objects are compared and a decoded state carries its
  // unset attributes as null. An attribute added to the add-on schema needs an entry here too, or
  // the comparisons fail.
  json state = {{"id", nullptr},         {"app", nullptr},    {"plan", nullptr},
                {"name", nullptr},       {"config", nullptr}, {"provider_id", nullptr},
                {"config_vars", nullptr}};
  // The JSON library tells nested braces apart by shape: {{"a", "x"}} is a list of pairs that
  // start with a string and becomes an object, while {"DB_URL"} becomes an array of one.
  for (auto& [key, value] : set.items()) state[key] = value;
  return state;
}

// The attachment counterpart of AddonState, with the same need to name each attribute of the
// schema.
json AttachmentState(json set) {
  json state = {{"id", nullptr}, {"app_id", nullptr}, {"addon_id", nullptr}, {"name", nullptr}};
  for (auto& [key, value] : set.items()) state[key] = value;
  return state;
}

TEST_F(AddonMigrationTest, FlatStatesOfOlderVersions) {
  // Lookup errors quote the full address, which is known only once the fake platform runs.
  const std::string url = platform_.URL();
  const std::string by_name = "GET /apps/mig-app/addons/mig-db";
  // The cases name their fields, which C++ requires to be in declaration order. Fields left out
  // keep their defaults: no state, no errors, no lookups.
  struct Case {
    const char* name;
    std::string type_name;
    int64_t version = 0;
    Flatmap flatmap;
    json expected = nullptr;  // null: no state
    std::vector<std::string> errors;
    // Compared in full and in order, so an empty list claims that the migration made no lookup at
    // all.
    std::vector<std::string> requests;  // the lookups made
  };
  // An empty id stops the rewrite: config.0.a stays and decodes as the map key "0.a". Otherwise
  // the list elements merge in index order: config.0 gives a=x and b=y, config.1 gives a=z, and
  // the result is a=z, b=y. Version 0 runs both steps, so "mig-db" with config.0.a=x comes out
  // with the platform's ID and a=x. Its lookup is made even when the id already is the platform's.
  const Case cases[] = {
      // ---- add-ons, version 1: config from a list to a map
      {.name = "v1, empty: the list stays (and reads as a map of its flat keys)",
       .type_name = "stratova_addon",
       .version = 1,
       .flatmap = {{"id", ""}, {"app", "mig-app"}, {"config.#", "1"}, {"config.0.a", "x"}},
       .expected = AddonState({{"id", ""}, {"app", "mig-app"}, {"config", {{"0.a", "x"}}}})},
      {.name = "v1 without config.#",
       .type_name = "stratova_addon",
       .version = 1,
       .flatmap = {{"id", "addon-1"}, {"app", "mig-app"}, {"config.%", "1"}, {"config.a", "x"}},
       .expected = AddonState({{"id", "addon-1"}, {"app", "mig-app"}, {"config", {{"a", "x"}}}})},
      {.name = "v1 with an empty config.#",
       .type_name = "stratova_addon",
       .version = 1,
       .flatmap = {{"id", "addon-1"}, {"app", "mig-app"}, {"config.#", ""}},
       .expected = AddonState({{"id", "addon-1"}, {"app", "mig-app"}, {"config", json::object()}})},
      {.name = "v1, one element; the other attributes untouched",
       .type_name = "stratova_addon",
       .version = 1,
       .flatmap = {{"id", "addon-1"},
                   {"app", "mig-app"},
                   {"plan", "db:basic"},
                   {"name", "mig-db"},
                   {"provider_id", "resource-1"},
                   {"config_vars.#", "1"},
                   {"config_vars.0", "DB_URL"},
                   {"config.#", "1"},
                   {"config.0.a", "x"},
                   {"config.0.b", "y"}},
       .expected = AddonState({{"id", "addon-1"},
                               {"app", "mig-app"},
                               {"plan", "db:basic"},
                               {"name", "mig-db"},
                               {"provider_id", "resource-1"},
                               {"config_vars", {"DB_URL"}},
                               {"config", {{"a", "x"}, {"b", "y"}}}})},
      {.name = "v1, a later element wins",
       .type_name = "stratova_addon",
       .version = 1,
       .flatmap = {{"id", "addon-1"},
                   {"config.#", "2"},
                   {"config.0.a", "x"},
                   {"config.0.b", "y"},
                   {"config.1.a", "z"}},
       .expected = AddonState({{"id", "addon-1"}, {"config", {{"a", "z"}, {"b", "y"}}}})},
      {.name = "v1, a count that is no number",
       .type_name = "stratova_addon",
       .version = 1,
       .flatmap = {{"id", "addon-1"}, {"config.#", "two"}, {"config.0.a", "x"}},
       .errors = {R"(parsing "two": invalid syntax)"}},

      // ---- add-ons, version 0: the platform's identifier, then the config
      {.name = "v0, empty",
       .type_name = "stratova_addon",
       .version = 0,
       .flatmap = {{"id", ""}, {"app", "mig-app"}},
       .expected = AddonState({{"id", ""}, {"app", "mig-app"}})},
      {.name = "v0 by name",
       .type_name = "stratova_addon",
       .version = 0,
       .flatmap = {{"id", "mig-db"}, {"app", "mig-app"}, {"plan", "db"}},
       .expected = AddonState({{"id", addon_id_}, {"app", "mig-app"}, {"plan", "db"}}),
       .requests = {by_name}},
      {.name = "v0 already by identifier",
       .type_name = "stratova_addon",
       .version = 0,
       .flatmap = {{"id", addon_id_}, {"app", "mig-app"}},
       .expected = AddonState({{"id", addon_id_}, {"app", "mig-app"}}),
       .requests = {"GET /apps/mig-app/addons/" + addon_id_}},
      {.name = "v0 with config as a list",
       .type_name = "stratova_addon",
       .version = 0,
       .flatmap = {{"id", "mig-db"}, {"app", "mig-app"}, {"config.#", "1"}, {"config.0.a", "x"}},
       .expected = AddonState({{"id", addon_id_}, {"app", "mig-app"}, {"config", {{"a", "x"}}}}),
       .requests = {by_name}},
      {.name = "v0 with config as a map",
       .type_name = "stratova_addon",
       .version = 0,
       .flatmap = {{"id", "mig-db"}, {"app", "mig-app"}, {"config.%", "1"}, {"config.a", "x"}},
       .expected = AddonState({{"id", addon_id_}, {"app", "mig-app"}, {"config", {{"a", "x"}}}}),
       .requests = {by_name}},
      {.name = "v0 whose app is gone",
       .type_name = "stratova_addon",
       .version = 0,
       .flatmap = {{"id", "mig-db"}, {"app", "gone-app"}},
       .errors = {"error retrieving addon: Get " + url +
                  "/apps/gone-app/addons/mig-db: Couldn't find that app."},
       .requests = {"GET /apps/gone-app/addons/mig-db"}},
      {.name = "an add-on version without a rule",
       .type_name = "stratova_addon",
       .version = -1,
       .flatmap = {{"id", "mig-db"}},
       .errors = {"unexpected schema version: -1"}},
      {.name = "the current add-on version",
       .type_name = "stratova_addon",
       .version = 2,
       .flatmap = {{"id", "mig-db"}, {"app", "mig-app"}},
       .expected = AddonState({{"id", "mig-db"}, {"app", "mig-app"}})},

      // ---- attachments, version 0: the add-on's identifier
      {.name = "attachment v0, empty",
       .type_name = "stratova_addon_attachment",
       .version = 0,
       .flatmap = {{"id", ""}, {"app_id", "mig-app"}, {"addon_id", "mig-db"}},
       .expected = AttachmentState({{"id", ""}, {"app_id", "mig-app"}, {"addon_id", "mig-db"}})},
      {.name = "attachment v0",
       .type_name = "stratova_addon_attachment",
       .version = 0,
       .flatmap = {{"id", "mig-db"}, {"app_id", "mig-app"}, {"addon_id", "mig-db"}, {"name", "DB"}},
       .expected = AttachmentState(
           {{"id", "mig-db"}, {"app_id", "mig-app"}, {"addon_id", addon_id_}, {"name", "DB"}}),
       .requests = {by_name}},
      {.name = "attachment v0 whose app is gone",
       .type_name = "stratova_addon_attachment",
       .version = 0,
       .flatmap = {{"id", "mig-db"}, {"app_id", "gone-app"}, {"addon_id", "mig-db"}},
       .errors = {"Error retrieving addon: Get " + url +
                  "/apps/gone-app/addons/mig-db: Couldn't find that app."},
       .requests = {"GET /apps/gone-app/addons/mig-db"}},
      {.name = "an attachment version without a rule",
       .type_name = "stratova_addon_attachment",
       .version = -1,
       .flatmap = {{"id", "mig-db"}},
       .errors = {"Unexpected schema version: -1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one platform, so the requests of the previous case must go before this one's
    // are compared.
    platform_.ClearRequests();
    const Upgraded upgraded = Upgrade(c.type_name, c.version, c.flatmap);
    // Errors are compared even where none are expected; a wrong state then comes with its reason.
    EXPECT_EQ(upgraded.errors, c.errors);
    EXPECT_EQ(upgraded.state, c.expected);
    EXPECT_EQ(RequestLines(platform_.Requests()), c.requests);
  }
}

// Config values of a stored state may be passwords: the identifier
// migration's lines show the attributes with every config value masked, in
// the list form and in the map form; the state itself keeps them.
TEST_F(AddonMigrationTest, ConfigValuesAreMaskedInTheMigrationsLines) {
  provider_.AddSecret("mig-password-6e0d");
  struct Case {
    const char* name;
    Flatmap config;
    std::string shown;  // the config keys as the lines show them
  };
  const Case cases[] = {
      {"the list form",
       {{"config.#", "1"}, {"config.0.password", "mig-password-6e0d"}},
       "config.#:1 config.0.password:xxxxx"},
      {"the map form",
       {{"config.%", "1"}, {"config.password", "mig-password-6e0d"}},
       "config.%:1 config.password:xxxxx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Flatmap flatmap = {{"id", "mig-db"}, {"app", "mig-app"}};
    flatmap.insert(c.config.begin(), c.config.end());
    const Upgraded upgraded = Upgrade("stratova_addon", 0, flatmap);
    ASSERT_THAT(upgraded.errors, ::testing::IsEmpty());
    EXPECT_EQ(upgraded.state["config"], json({{"password", "mig-password-6e0d"}}));
    EXPECT_TRUE(provider_.process().WaitForStderr(
        "[DEBUG] Addon Attributes before migration: map[app:mig-app " + c.shown + " id:mig-db]"));
    EXPECT_TRUE(provider_.process().WaitForStderr(
        "[DEBUG] Addon Attributes after migration: map[app:mig-app " + c.shown + " id:" +
        addon_id_ + "]"));
  }
}

// The same content as the flat case "v0 by name", with the same version 0. There the id becomes
// the platform's after one lookup; here "mig-db" stays and no request is made.
TEST_F(AddonMigrationTest, JSONStatesAreNotMigrated) {
  const Upgraded upgraded =
      Upgrade("stratova_addon", 0, {}, R"({"id": "mig-db", "app": "mig-app", "plan": "db"})");
  EXPECT_THAT(upgraded.errors, ::testing::IsEmpty());
  EXPECT_EQ(upgraded.state, AddonState({{"id", "mig-db"}, {"app", "mig-app"}, {"plan", "db"}}));
  EXPECT_THAT(platform_.Requests(), ::testing::IsEmpty());
}

// What the migration returns is an ordinary current state: the next refresh
// reads the add-on by its identifier.
TEST_F(AddonMigrationTest, TheUpgradedStateIsReadAsCurrent) {
  const Upgraded upgraded = Upgrade("stratova_addon", 0,
                                    {{"id", "mig-db"},
                                     {"app", "mig-app"},
                                     {"plan", "db"},
                                     {"config.#", "1"},
                                     {"config.0.size", "10"}});
  ASSERT_THAT(upgraded.errors, ::testing::IsEmpty());
  auto state = testsupport::ConfigValue(host().ResourceSchema("stratova_addon")->block,
                                        upgraded.state.dump());
  ASSERT_TRUE(state.ok()) << state.error().message();
  platform_.ClearRequests();
  auto read = testsupport::ReadResource(host(), "stratova_addon", *state);
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_THAT(read->diagnostics, ::testing::IsEmpty());
  EXPECT_EQ(json::parse(framework::EncodeJson(read->state)),
            AddonState({{"id", addon_id_},
                        {"app", "mig-app"},
                        {"plan", "db"},
                        {"name", "mig-db"},
                        {"config", {{"size", "10"}}},
                        {"provider_id", "resource-" + addon_id_.substr(24)},
                        {"config_vars", {"DB_URL"}}}));
  // The existence check's answer serves the read too.
  EXPECT_THAT(RequestLines(platform_.Requests()), ElementsAre("GET /addons/" + addon_id_));
}

}  // namespace
