// The registry as GetSchema of the real binary announces it: only the
// provider's own type names, the pipeline and team types among them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/host_harness.h"
#include "support/step_runner.h"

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

}  // namespace
