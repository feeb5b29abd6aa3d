// The served schemas of the add-on types, each written out as its table:
// types, required/optional/computed, sensitive, and which attributes force a
// replacement (proved by a plan that changes only that attribute).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "addon_test_support.h"
#include "support/fake_platform.h"
#include "support/provider_fixture.h"

namespace {

using nlohmann::json;

struct Row {
  std::string name;
  std::string type;  // the type JSON as served
  bool required = false;
  bool optional = false;
  bool computed = false;
  bool sensitive = false;
  bool forces_replacement = false;
  json changed = nullptr;  // another value for the plan check; null: not configurable
};

struct Table {
  std::string type_name;
  bool data_source = false;
  int64_t version = 0;
  json prior;   // a stored state (resources)
  json config;  // its configuration (resources)
  std::vector<Row> rows;
};

const Table kTables[] = {
    {.type_name = "stratova_addon",
     .version = 2,
     .prior = {{"id", "addon-1"},
               {"app", "app-a"},
               {"plan", "svc:basic"},
               {"name", "name-a"},
               {"config", {{"k", "v"}}},
               {"provider_id", "resource-1"},
               {"config_vars", {"SVC_URL"}}},
     .config =
         {{"app", "app-a"}, {"plan", "svc:basic"}, {"name", "name-a"}, {"config", {{"k", "v"}}}},
     .rows = {{"app", R"("string")", true, false, false, false, true, "app-b"},
              {"plan", R"("string")", true, false, false, false, false, "svc:pro"},
              {"name", R"("string")", false, true, true, false, false, "name-b"},
              {"config", R"(["map","string"])", false, true, false, false, true, {{"k", "w"}}},
              {"provider_id", R"("string")", false, false, true},
              {"config_vars", R"(["list","string"])", false, false, true},
              {"id", R"("string")", false, true, true}}},
    {.type_name = "stratova_addon_attachment",
     .version = 1,
     .prior = {{"id", "0a1b2c3d-0000-4000-8000-00000000000a"},
               {"app_id", "app-a"},
               {"addon_id", "addon-1"},
               {"name", "NAME_A"}},
     .config = {{"app_id", "app-a"}, {"addon_id", "addon-1"}, {"name", "NAME_A"}},
     .rows = {{"app_id", R"("string")", true, false, false, false, true, "app-b"},
              {"addon_id", R"("string")", true, false, false, false, true, "addon-2"},
              {"name", R"("string")", false, true, true, false, true, "NAME_B"},
              {"id", R"("string")", false, true, true}}},
    {.type_name = "stratova_addon",
     .data_source = true,
     .rows = {{"name", R"("string")", true},
              {"id", R"("string")", false, false, true},
              {"app", R"("string")", false, false, true},
              {"plan", R"("string")", false, false, true},
              {"provider_id", R"("string")", false, false, true},
              {"config_vars", R"(["list","string"])", false, false, true}}},
};

TEST(AddonSchemaTest, ServedSchemasMatchTheirTables) {
  fake::FakePlatform platform;
  testsupport::ConfiguredProvider provider;
  ASSERT_TRUE(provider.Start(platform));
  testsupport::Host& host = provider.host();
  const auto& answer = host.schema_response();

  for (const Table& table : kTables) {
    SCOPED_TRACE(table.type_name + (table.data_source ? " (data source)" : ""));
    const auto& schemas =
        table.data_source ? answer.data_source_schemas() : answer.resource_schemas();
    auto found = schemas.find(table.type_name);
    ASSERT_NE(found, schemas.end());
    const qvplugin5::Schema& schema = found->second;
    EXPECT_EQ(schema.version(), table.version);
    EXPECT_EQ(schema.block().block_types_size(), 0);

    std::map<std::string, const qvplugin5::Schema::Attribute*> served;
    for (const auto& a : schema.block().attributes()) served[a.name()] = &a;
    EXPECT_EQ(served.size(), table.rows.size());

    for (const Row& row : table.rows) {
      SCOPED_TRACE(row.name);
      auto it = served.find(row.name);
      ASSERT_NE(it, served.end());
      const auto& a = *it->second;
      EXPECT_EQ(json::parse(a.type()), json::parse(row.type));
      EXPECT_EQ(a.required(), row.required);
      EXPECT_EQ(a.optional(), row.optional);
      EXPECT_EQ(a.computed(), row.computed);
      EXPECT_EQ(a.sensitive(), row.sensitive);
      if (table.data_source || row.changed.is_null()) continue;

      json config = table.config;
      config[row.name] = row.changed;
      auto prior = addontest::StateValue(host, table.type_name, table.prior.dump());
      ASSERT_TRUE(prior.ok()) << prior.error().message();
      auto replaced = addontest::PlannedReplacements(host, table.type_name, *prior, config.dump());
      ASSERT_TRUE(replaced.ok()) << replaced.error().message();
      EXPECT_EQ(replaced->count(row.name) == 1, row.forces_replacement);
    }
  }
  EXPECT_TRUE(provider.StopAndScanForSecrets());
}

}  // namespace
