// The registry as GetSchema of the real binary announces it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/provider_definition.h"
#include "stratova/provider.h"
#include "support/host.h"
#include "support/host_harness.h"

namespace {

using ::testing::StartsWith;
using ::testing::UnorderedElementsAreArray;

// The names of a registry's types, in any order.
template <class Registry>
std::vector<std::string> Names(const Registry& registry) {
  std::vector<std::string> names;
  for (const auto& [type, unused] : registry) names.push_back(type);
  return names;
}

// GetSchema announces exactly the provider's registry (the one table of types,
// which the reference docs and the examples follow too), under the provider's
// own prefix only.
TEST(RegistryTest, AnnouncesEveryResourceAndDataSourceType) {
  const auto provider = stratova::Provider();
  const std::vector<std::string> resources = Names(provider->resources.items());
  const std::vector<std::string> data_sources = Names(provider->data_sources.items());
  ASSERT_FALSE(resources.empty());
  ASSERT_FALSE(data_sources.empty());
  for (const std::string& type : resources) EXPECT_THAT(type, StartsWith("stratova_"));
  for (const std::string& type : data_sources) EXPECT_THAT(type, StartsWith("stratova_"));

  auto process = testsupport::PluginProcess::Start();
  testsupport::Host host(*process);
  ASSERT_TRUE(host.FetchSchema());
  EXPECT_THAT(Names(host.schema_response().resource_schemas()),
              UnorderedElementsAreArray(resources));
  EXPECT_THAT(Names(host.schema_response().data_source_schemas()),
              UnorderedElementsAreArray(data_sources));
}

// Descriptions travel in GetSchema: the type summaries as each schema's block
// description, attribute descriptions beside their flags, a nested block's
// description on its block, and the "id" the framework adds.
TEST(RegistryTest, SchemaCarriesTheTypeSummariesAndAttributeDescriptions) {
  // Declared before the host that uses it, so the process is destroyed after the host.
  auto process = testsupport::PluginProcess::Start();
  testsupport::Host host(*process);
  ASSERT_TRUE(host.FetchSchema());
  const auto& response = host.schema_response();

  // Looks an attribute's description up by name. A missing attribute gives a text that names it,
  // so the failed comparison tells it apart from an attribute whose description is empty.
  auto attribute = [](const qvplugin5::Schema::Block& block, const std::string& name) {
    for (const auto& a : block.attributes()) {
      if (a.name() == name) return a.description();
    }
    return std::string("(no attribute " + name + ")");
  };
  // One resource, one data source and the provider's own block are checked as samples, each from a
  // different field of the response.
  const auto& domain = response.resource_schemas().at("stratova_domain").block();
  EXPECT_EQ(domain.description(),
            "Attaches a custom host name to an app and reports the DNS target the platform "
            "assigns to it.");
  EXPECT_EQ(attribute(domain, "hostname"),
            "The custom host name, such as www.example.com. Changing it replaces the domain.");
  EXPECT_EQ(attribute(domain, "id"), "The identifier the provider keeps this object under.");

  const auto& team = response.data_source_schemas().at("stratova_team").block();
  EXPECT_EQ(team.description(),
            "Looks a team up by name or identifier and reports its main properties.");
  EXPECT_EQ(attribute(team, "membership_limit"),
            "The maximum number of members the team may have.");

  const auto& provider = response.provider().block();
  EXPECT_EQ(attribute(provider, "api_key"),
            "The account's API key, the password of the API's authentication; from "
            "STRATOVA_API_KEY or a netrc file when unset, and never logged.");
  // An ASSERT, because the lines below index block 0 and must not run when there is none. It also
  // pins delays as the only nested block of the provider.
  ASSERT_EQ(provider.block_types_size(), 1);
  EXPECT_EQ(provider.block_types(0).type_name(), "delays");
  EXPECT_EQ(provider.block_types(0).block().description(),
            "Pauses after creates that the platform needs time to settle (at most one block).");
  EXPECT_EQ(attribute(provider.block_types(0).block(), "post_app_create_delay"),
            "Seconds to wait after an app is created, before resources that use it (default 5, "
            "at least 0).");
}

}  // namespace
