// The served schemas of the private-space types, row by row as their
// documentation gives them; a lost Sensitive() or ForcesReplacement() fails
// here.
#include <gtest/gtest.h>

#include "support/fake_platform.h"
#include "support/provider_fixture.h"
#include "support/schema_table.h"

namespace {

// Starts the provider against a fake platform for each test and compares one served schema with a
// table. A flag left out of a row counts as unset, so a row also states what an attribute is not:
// "name" of stratova_space must not force replacement.
class SpaceSchemaTest : public ::testing::Test {
 public:
  // A failed ASSERT here makes GoogleTest skip the test body, so no table is compared against a
  // provider that did not start; TearDown still runs.
  void SetUp() override { ASSERT_TRUE(provider_.Start(platform_)); }
  void TearDown() override { EXPECT_TRUE(provider_.StopAndScanForSecrets()); }

  // Declared before provider_, so it is built first and destroyed last, and outlives the provider
  // that was started against it.
  fake::FakePlatform platform_;
  testsupport::ConfiguredProvider provider_;
};

// Only "name" and "trusted_ip_ranges" can be changed on an existing space; the other settable
// attributes force a new one. No row states the defaults of "cidr" and "data_cidr"; the create
// bodies in space_resource_test.cpp show them. The samples are JSON texts, so the inner quotes
// belong to each value.
TEST_F(SpaceSchemaTest, Space) {
  EXPECT_TRUE(testsupport::ServedSchemaMatches(
      provider_.host(), "stratova_space",
      {
          {.path = "name", .type = "string", .required = true},
          {.path = "organization", .type = "string", .required = true, .forces_replacement = true},
          {.path = "cidr", .type = "string", .optional = true, .forces_replacement = true},
          {.path = "data_cidr", .type = "string", .optional = true, .forces_replacement = true},
          // Computed as well (a deliberate departure): the platform's region of
          // a space created without one stays in state without a difference.
          {.path = "region",
           .type = "string",
           .optional = true,
           .computed = true,
           .forces_replacement = true},
          {.path = "shield", .type = "bool", .optional = true, .forces_replacement = true},
          {.path = "outbound_ips", .type = "list(string)", .computed = true},
          {.path = "trusted_ip_ranges", .type = "set(string)", .optional = true, .computed = true},
      },
      {.samples = {{"cidr", {R"("10.2.0.0/16")", R"("10.3.0.0/16")"}},
                   {"data_cidr", {R"("10.4.0.0/16")", R"("10.5.0.0/16")"}}}}));
}

// A change of space or email replaces the resource, while permissions are changed in place. Being
// a set, they can be listed in another order without a difference.
TEST_F(SpaceSchemaTest, SpaceAppAccess) {
  EXPECT_TRUE(testsupport::ServedSchemaMatches(
      provider_.host(), "stratova_space_app_access",
      {
          {.path = "space", .type = "string", .required = true, .forces_replacement = true},
          {.path = "email", .type = "string", .required = true, .forces_replacement = true},
          {.path = "permissions", .type = "set(string)", .required = true},
      }));
}

// Dotted paths are the attributes inside the "rule" block. The minimum of one item rules out a
// ruleset without rules here, while stratova_space accepts an empty "trusted_ip_ranges". Editing a
// rule does not replace the resource.
TEST_F(SpaceSchemaTest, SpaceInboundRuleset) {
  EXPECT_TRUE(testsupport::ServedSchemaMatches(
      provider_.host(), "stratova_space_inbound_ruleset",
      {
          {.path = "space", .type = "string", .required = true, .forces_replacement = true},
          {.path = "rule", .type = "set-block", .required = true, .min_items = 1},
          {.path = "rule.action", .type = "string", .required = true},
          {.path = "rule.source", .type = "string", .required = true},
      },
      {.samples = {{"rule.source", {R"("10.0.0.0/8")", R"("10.1.0.0/16")"}}}}));
}

// Both inputs force replacement, which leaves nothing to update in place. "status" and "type" are
// computed only: they record what the platform reports and cannot be configured.
TEST_F(SpaceSchemaTest, SpacePeeringConnectionAccepter) {
  EXPECT_TRUE(testsupport::ServedSchemaMatches(
      provider_.host(), "stratova_space_peering_connection_accepter",
      {
          {.path = "space", .type = "string", .required = true, .forces_replacement = true},
          {.path = "vpc_peering_connection_id",
           .type = "string",
           .required = true,
           .forces_replacement = true},
          {.path = "status", .type = "string", .computed = true},
          {.path = "type", .type = "string", .computed = true},
      }));
}

// All four required inputs force replacement. The tunnels are computed as well as optional, so
// values the platform supplies can stay in state when none are configured. Without its sensitive
// flag, the pre-shared key would show in plan output.
TEST_F(SpaceSchemaTest, SpaceVPNConnection) {
  EXPECT_TRUE(testsupport::ServedSchemaMatches(
      provider_.host(), "stratova_space_vpn_connection",
      {
          {.path = "space", .type = "string", .required = true, .forces_replacement = true},
          {.path = "name", .type = "string", .required = true, .forces_replacement = true},
          {.path = "public_ip", .type = "string", .required = true, .forces_replacement = true},
          {.path = "routable_cidrs",
           .type = "set(string)",
           .required = true,
           .forces_replacement = true},
          {.path = "space_cidr_block", .type = "string", .computed = true},
          {.path = "ike_version", .type = "int", .computed = true},
          {.path = "tunnels", .type = "list-block", .optional = true, .computed = true},
          {.path = "tunnels.ip", .type = "string", .optional = true, .computed = true},
          {.path = "tunnels.pre_shared_key",
           .type = "string",
           .optional = true,
           .computed = true,
           .sensitive = true},
      }));
}

// Differs from the resource of the same name: only "name" is required, "state" is added,
// "organization", "region" and "shield" can only be read, and "trusted_ip_ranges" is a list
// instead of a set.
TEST_F(SpaceSchemaTest, SpaceDataSource) {
  EXPECT_TRUE(testsupport::ServedDataSourceSchemaMatches(
      provider_.host(), "stratova_space",
      {
          {.path = "name", .type = "string", .required = true},
          {.path = "organization", .type = "string", .computed = true},
          {.path = "cidr", .type = "string", .optional = true, .computed = true},
          {.path = "data_cidr", .type = "string", .optional = true, .computed = true},
          {.path = "region", .type = "string", .computed = true},
          {.path = "state", .type = "string", .computed = true},
          {.path = "shield", .type = "bool", .computed = true},
          {.path = "outbound_ips", .type = "list(string)", .computed = true},
          {.path = "trusted_ip_ranges", .type = "list(string)", .computed = true},
      }));
}

// The account ID is a string although it consists of digits, as a number would lose leading zeros.
// The values themselves are checked in space_peering_test.cpp.
TEST_F(SpaceSchemaTest, SpacePeeringInfoDataSource) {
  EXPECT_TRUE(testsupport::ServedDataSourceSchemaMatches(
      provider_.host(), "stratova_space_peering_info",
      {
          {.path = "name", .type = "string", .required = true},
          {.path = "aws_account_id", .type = "string", .computed = true},
          {.path = "aws_region", .type = "string", .computed = true},
          {.path = "vpc_id", .type = "string", .computed = true},
          {.path = "vpc_cidr", .type = "string", .computed = true},
          {.path = "dyno_cidr_blocks", .type = "list(string)", .computed = true},
          {.path = "unavailable_cidr_blocks", .type = "list(string)", .computed = true},
      }));
}

}  // namespace
