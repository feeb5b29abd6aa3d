// The registry as GetSchema of the real binary announces it: only the
// provider's own type names, the pipeline and team types among them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/host.h"
#include "support/host_harness.h"

namespace {

using ::testing::UnorderedElementsAreArray;

// Every type the provider may register.
const std::vector<std::string> kResourceTypes = {
    "stratova_account_feature",
    "stratova_addon",
    "stratova_addon_attachment",
    "stratova_app",
    "stratova_app_config_association",
    "stratova_app_feature",
    "stratova_app_release",
    "stratova_app_webhook",
    "stratova_build",
    "stratova_cert",
    "stratova_config",
    "stratova_domain",
    "stratova_drain",
    "stratova_formation",
    "stratova_pipeline",
    "stratova_pipeline_coupling",
    "stratova_slug",
    "stratova_space",
    "stratova_space_inbound_ruleset",
    "stratova_space_app_access",
    "stratova_space_peering_connection_accepter",
    "stratova_space_vpn_connection",
    "stratova_team_collaborator",
    "stratova_team_member",
};
const std::vector<std::string> kDataSourceTypes = {
    "stratova_addon", "stratova_app", "stratova_space", "stratova_space_peering_info",
    "stratova_team",
};

TEST(RegistryTest, AnnouncesEveryResourceAndDataSourceType) {
  auto process = testsupport::PluginProcess::Start();
  testsupport::Host host(*process);
  ASSERT_TRUE(host.FetchSchema());
  std::vector<std::string> resources, data_sources;
  for (const auto& [type, unused] : host.schema_response().resource_schemas()) {
    resources.push_back(type);
  }
  for (const auto& [type, unused] : host.schema_response().data_source_schemas()) {
    data_sources.push_back(type);
  }
  EXPECT_EQ(resources.size(), 24u);
  EXPECT_EQ(data_sources.size(), 5u);
  EXPECT_THAT(resources, UnorderedElementsAreArray(kResourceTypes));
  EXPECT_THAT(data_sources, UnorderedElementsAreArray(kDataSourceTypes));
}

// Descriptions travel in GetSchema: the type summaries as each schema's block
// description, attribute descriptions beside their flags, a nested block's
// description on its block, and the "id" the framework adds.
TEST(RegistryTest, SchemaCarriesTheTypeSummariesAndAttributeDescriptions) {
  auto process = testsupport::PluginProcess::Start();
  testsupport::Host host(*process);
  ASSERT_TRUE(host.FetchSchema());
  const auto& response = host.schema_response();

  auto attribute = [](const qvplugin5::Schema::Block& block, const std::string& name) {
    for (const auto& a : block.attributes()) {
      if (a.name() == name) return a.description();
    }
    return std::string("(no attribute " + name + ")");
  };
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
  ASSERT_EQ(provider.block_types_size(), 1);
  EXPECT_EQ(provider.block_types(0).type_name(), "delays");
  EXPECT_EQ(provider.block_types(0).block().description(),
            "Pauses after creates that the platform needs time to settle (at most one block).");
  EXPECT_EQ(attribute(provider.block_types(0).block(), "post_app_create_delay"),
            "Seconds to wait after an app is created, before resources that use it (default 5, "
            "at least 0).");
}

}  // namespace
