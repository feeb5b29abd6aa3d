// The served schemas of `stratova_domain`, `stratova_cert` and `stratova_drain`
// as the host reads them from GetSchema, and which attribute changes plan a
// replacement, each written out as a table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "framework/codec.h"
#include "support/fake_platform.h"
#include "support/provider_fixture.h"
#include "support/step_runner.h"

namespace {

using framework::Type;
using nlohmann::json;
using testsupport::HostSchema;

struct Row {
  const char* name;
  Type type;
  bool required, optional, computed, sensitive;
  // A changed value plans a destroy and a new create.
  bool forces_replacement;
};

struct Table {
  const char* type_name;
  std::vector<Row> rows;
  // A stored state and a configuration that differs from it in every
  // configurable attribute, as JSON.
  std::string state;
  std::string changed_config;
};

const Type kString = Type::String();

const Table kTables[] = {
    {"stratova_domain",
     {
         {"hostname", kString, true, false, false, false, true},
         {"app", kString, true, false, false, false, true},
         {"cname", kString, false, false, true, false, false},
         {"id", kString, false, true, true, false, false},
     },
     R"({"id": "d1", "hostname": "a.example.com", "app": "a", "cname": "a.dns.test"})",
     R"({"hostname": "b.example.com", "app": "b"})"},
    {"stratova_cert",
     {
         {"app", kString, true, false, false, false, true},
         {"certificate_chain", kString, true, false, false, false, false},
         {"private_key", kString, true, false, false, true, false},
         {"cname", kString, false, false, true, false, false},
         {"name", kString, false, false, true, false, false},
         {"id", kString, false, true, true, false, false},
     },
     R"({"id": "c1", "app": "a", "certificate_chain": "chain-1", "private_key": "key-1",
         "cname": "c.dns.test", "name": "endpoint-1"})",
     R"({"app": "b", "certificate_chain": "chain-2", "private_key": "key-2"})"},
    {"stratova_drain",
     {
         {"url", kString, true, false, false, false, true},
         {"app", kString, true, false, false, false, true},
         {"token", kString, false, false, true, false, false},
         {"id", kString, false, true, true, false, false},
     },
     R"({"id": "l1", "url": "https://logs.example.com/1", "app": "a", "token": "d.1"})",
     R"({"url": "https://logs.example.com/2", "app": "b"})"},
};

class DomainsSchemaTest : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_TRUE(provider_.Start(platform_)); }
  void TearDown() override { EXPECT_TRUE(provider_.StopAndScanForSecrets()); }

  // The top-level attributes named in requires_replace of a plan from
  // `state` to `config` (both values of the schema's type), "id" left out.
  std::set<std::string> RequiresReplace(const std::string& type_name, const HostSchema& schema,
                                        const framework::Value& state,
                                        const framework::Value& config) {
    qvplugin5::PlanResourceChange::Request request;
    request.set_type_name(type_name);
    request.mutable_prior_state()->set_msgpack(framework::EncodeMsgpack(state));
    request.mutable_proposed_new_state()->set_msgpack(
        framework::EncodeMsgpack(testsupport::ProposedNewState(schema.block, state, config)));
    request.mutable_config()->set_msgpack(framework::EncodeMsgpack(config));
    qvplugin5::PlanResourceChange::Response response;
    grpc::Status status = provider_.host().stub().PlanResourceChange(
        testsupport::Host::Context().get(), request, &response);
    EXPECT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(response.diagnostics_size(), 0);
    std::set<std::string> names;
    for (const auto& path : response.requires_replace()) {
      if (path.steps_size() > 0 && path.steps(0).attribute_name() != "id") {
        names.insert(path.steps(0).attribute_name());
      }
    }
    return names;
  }

  fake::FakePlatform platform_;
  testsupport::ConfiguredProvider provider_;
};

TEST_F(DomainsSchemaTest, ServedSchemasMatchTheirTables) {
  for (const Table& table : kTables) {
    SCOPED_TRACE(table.type_name);
    const HostSchema* schema = provider_.host().ResourceSchema(table.type_name);
    ASSERT_NE(schema, nullptr);
    EXPECT_EQ(schema->version, 0);
    EXPECT_TRUE(schema->block.blocks.empty());

    std::set<std::string> expected_names;
    for (const Row& row : table.rows) {
      SCOPED_TRACE(row.name);
      expected_names.insert(row.name);
      auto it = schema->block.attributes.find(row.name);
      ASSERT_NE(it, schema->block.attributes.end());
      const testsupport::HostAttribute& a = it->second;
      EXPECT_EQ(a.type, row.type);
      EXPECT_EQ(a.required, row.required);
      EXPECT_EQ(a.optional, row.optional);
      EXPECT_EQ(a.computed, row.computed);
      EXPECT_EQ(a.sensitive, row.sensitive);
    }
    std::set<std::string> served_names;
    for (const auto& [name, unused] : schema->block.attributes) served_names.insert(name);
    EXPECT_EQ(served_names, expected_names);
  }
}

// Each configurable attribute changed alone, against a stored state.
TEST_F(DomainsSchemaTest, OnlyTheMarkedAttributesForceReplacement) {
  for (const Table& table : kTables) {
    SCOPED_TRACE(table.type_name);
    const HostSchema* schema = provider_.host().ResourceSchema(table.type_name);
    ASSERT_NE(schema, nullptr);
    auto state = testsupport::ConfigValue(schema->block, table.state);
    ASSERT_TRUE(state.ok()) << state.error().message();
    const json stored = json::parse(table.state);
    const json changed = json::parse(table.changed_config);

    std::set<std::string> configurable;
    for (const Row& row : table.rows) {
      if (row.required || row.optional) configurable.insert(row.name);
    }
    configurable.erase("id");
    std::set<std::string> changed_names;
    for (const auto& [name, unused] : changed.items()) changed_names.insert(name);
    EXPECT_EQ(changed_names, configurable);

    for (const Row& row : table.rows) {
      if (configurable.count(row.name) == 0) continue;
      SCOPED_TRACE(row.name);
      json one_change = json::object();
      for (const auto& [name, value] : changed.items()) {
        one_change[name] = name == row.name ? value : stored[name];
      }
      auto config = testsupport::ConfigValue(schema->block, one_change.dump());
      ASSERT_TRUE(config.ok()) << config.error().message();
      const std::set<std::string> expected =
          row.forces_replacement ? std::set<std::string>{row.name} : std::set<std::string>{};
      EXPECT_EQ(RequiresReplace(table.type_name, *schema, *state, *config), expected);
    }
  }
}

}  // namespace
