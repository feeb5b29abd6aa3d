// The provider service of the real binary, as the host meets it first: the
// schema answer keeps the translation's promises for whatever types the
// binary serves, and the host's view of it can be built.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/host.h"
#include "support/host_harness.h"

namespace {

namespace pb = qvplugin5;

// Walks the block and, by recursion, each nested block. `where` grows by one type name per level,
// so a failure's trace reads like "provider.outer.inner".
void ExpectSortedBlock(const pb::Schema::Block& block, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(block.version(), 0);
  // Comparing neighbours with a strict less-than rejects duplicates as well as disorder: "a", "b",
  // "b" fails at i = 2. Blocks with no or one attribute pass.
  for (int i = 1; i < block.attributes_size(); ++i) {
    EXPECT_LT(block.attributes(i - 1).name(), block.attributes(i).name());
  }
  for (int i = 1; i < block.block_types_size(); ++i) {
    EXPECT_LT(block.block_types(i - 1).type_name(), block.block_types(i).type_name());
  }
  for (const auto& a : block.attributes()) {
    // With exceptions turned off, a type that is not JSON parses to a discarded value, so the
    // check fails with the attribute's name instead of throwing.
    EXPECT_FALSE(nlohmann::json::parse(a.type(), nullptr, false).is_discarded()) << a.name();
    EXPECT_TRUE(a.required() || a.optional() || a.computed()) << a.name();
  }
  for (const auto& b : block.block_types()) {
    EXPECT_TRUE(b.nesting() == pb::Schema::NestedBlock::LIST ||
                b.nesting() == pb::Schema::NestedBlock::SET)
        << b.type_name();
    // A maximum of 0 means no upper limit, so min 1 with max 0 passes while min 2 with max 1
    // fails.
    EXPECT_TRUE(b.max_items() == 0 || b.min_items() <= b.max_items()) << b.type_name();
    ExpectSortedBlock(b.block(), where + "." + b.type_name());
  }
}

void ExpectId(const pb::Schema& schema, const std::string& type) {
  for (const auto& a : schema.block().attributes()) {
    if (a.name() != "id") continue;
    // A type may declare its own (the add-on data source's is computed only).
    if (a.required() || !a.optional()) return;
    // The type is JSON text, so the quotes belong to the expected value.
    EXPECT_EQ(a.type(), "\"string\"") << type;
    EXPECT_TRUE(a.optional() && a.computed()) << type;
    return;
  }
  // Reached only when no attribute is named "id", as the loop returns at the first one that is.
  ADD_FAILURE() << type << " has no \"id\" attribute";
}

TEST(ProtocolBinaryTest, SchemaKeepsTheTranslationRules) {
  auto process = testsupport::PluginProcess::Start();
  testsupport::Host host(*process);
  ASSERT_TRUE(host.FetchSchema());
  const pb::GetProviderSchema::Response& schema = host.schema_response();
  EXPECT_EQ(schema.diagnostics_size(), 0);
  EXPECT_EQ(schema.provider().version(), 0);
  ExpectSortedBlock(schema.provider().block(), "provider");
  for (const auto& [type, s] : schema.resource_schemas()) {
    ExpectSortedBlock(s.block(), type);
    ExpectId(s, type);
  }
  for (const auto& [type, s] : schema.data_source_schemas()) {
    // Only data sources are held to version 0 here; a resource's schema version may differ.
    EXPECT_EQ(s.version(), 0) << type;
    ExpectSortedBlock(s.block(), type);
    ExpectId(s, type);
  }
}

TEST(ProtocolBinaryTest, UnknownTypesAreRefusedWithADiagnostic) {
  auto process = testsupport::PluginProcess::Start();
  testsupport::Host host(*process);
  pb::ImportResourceState::Request req;
  req.set_type_name("stratova_no_such_type");
  req.set_id("x");
  pb::ImportResourceState::Response resp;
  // The call itself succeeds and the refusal travels in the answer's diagnostics.
  ASSERT_TRUE(host.stub().ImportResourceState(testsupport::Host::Context().get(), req, &resp).ok());
  ASSERT_EQ(resp.diagnostics_size(), 1);
  EXPECT_EQ(resp.diagnostics(0).severity(), pb::Diagnostic::ERROR);
  EXPECT_EQ(resp.imported_resources_size(), 0);

  // A second call on the same process shows that it still answers after the refusal.
  pb::Stop::Request stop;
  pb::Stop::Response stopped;
  ASSERT_TRUE(host.stub().Stop(testsupport::Host::Context().get(), stop, &stopped).ok());
}

}  // namespace
