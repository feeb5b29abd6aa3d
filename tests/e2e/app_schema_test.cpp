// The served schemas of the app types, row by row as their documentation
// gives them; a lost Sensitive() or ForcesReplacement() fails here.
#include <gtest/gtest.h>

#include "support/fake_platform.h"
#include "support/provider_fixture.h"
#include "support/schema_table.h"

namespace {

using testsupport::SchemaRow;

class AppSchemaTest : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_TRUE(provider_.Start(platform_)); }
  void TearDown() override { EXPECT_TRUE(provider_.StopAndScanForSecrets()); }

  fake::FakePlatform platform_;
  testsupport::ConfiguredProvider provider_;
};

TEST_F(AppSchemaTest, App) {
  EXPECT_TRUE(testsupport::ServedSchemaMatches(
      provider_.host(), "stratova_app",
      {
          {.path = "name", .type = "string", .required = true},
          {.path = "region", .type = "string", .required = true, .forces_replacement = true},
          {.path = "space", .type = "string", .optional = true, .forces_replacement = true},
          {.path = "stack", .type = "string", .optional = true, .computed = true},
          {.path = "uuid", .type = "string", .optional = true, .computed = true},
          {.path = "internal_routing",
           .type = "bool",
           .optional = true,
           .computed = true,
           .forces_replacement = true},
          {.path = "buildpacks", .type = "list(string)", .optional = true},
          {.path = "config_vars", .type = "map(string)", .optional = true, .computed = true},
          {.path = "sensitive_config_vars",
           .type = "map(string)",
           .optional = true,
           .computed = true,
           .sensitive = true},
          {.path = "all_config_vars", .type = "map(string)", .computed = true, .sensitive = true},
          {.path = "git_url", .type = "string", .computed = true},
          {.path = "web_url", .type = "string", .computed = true},
          {.path = "acm", .type = "bool", .optional = true},
          {.path = "stratova_hostname", .type = "string", .computed = true},
          {.path = "organization",
           .type = "list-block",
           .optional = true,
           .forces_replacement = true},
          {.path = "organization.name",
           .type = "string",
           .required = true,
           .forces_replacement = true},
          // Also computed, so that a lock switched elsewhere, with `locked`
          // unset, plans no replacement.
          {.path = "organization.locked",
           .type = "bool",
           .optional = true,
           .computed = true,
           .forces_replacement = true},
          {.path = "organization.personal",
           .type = "bool",
           .optional = true,
           .forces_replacement = true},
      }));
}

TEST_F(AppSchemaTest, Config) {
  EXPECT_TRUE(testsupport::ServedSchemaMatches(
      provider_.host(), "stratova_config",
      {
          {.path = "vars", .type = "map(string)", .optional = true},
          {.path = "sensitive_vars", .type = "map(string)", .optional = true, .sensitive = true},
      }));
}

TEST_F(AppSchemaTest, AppConfigAssociation) {
  EXPECT_TRUE(testsupport::ServedSchemaMatches(
      provider_.host(), "stratova_app_config_association",
      {
          {.path = "app_id", .type = "string", .required = true},
          {.path = "vars", .type = "map(string)", .optional = true},
          {.path = "sensitive_vars", .type = "map(string)", .optional = true, .sensitive = true},
      }));
}

TEST_F(AppSchemaTest, AppDataSource) {
  EXPECT_TRUE(testsupport::ServedDataSourceSchemaMatches(
      provider_.host(), "stratova_app",
      {
          {.path = "name", .type = "string", .required = true},
          {.path = "space", .type = "string", .computed = true},
          {.path = "region", .type = "string", .computed = true},
          {.path = "stack", .type = "string", .computed = true},
          {.path = "internal_routing", .type = "bool", .computed = true},
          {.path = "buildpacks", .type = "list(string)", .computed = true},
          {.path = "config_vars", .type = "map(string)", .computed = true, .sensitive = true},
          {.path = "git_url", .type = "string", .computed = true},
          {.path = "web_url", .type = "string", .computed = true},
          {.path = "acm", .type = "bool", .computed = true},
          {.path = "stratova_hostname", .type = "string", .computed = true},
          {.path = "organization",
           .type = "list(object(locked:bool,name:string,personal:bool))",
           .computed = true},
      }));
}

}  // namespace
