// The served schemas of the add-on types, row by row as their documentation
// gives them, and the schema versions that decide which stored states are
// migrated.
#include <gtest/gtest.h>

#include "e2e/resource_test.h"
#include "support/schema_table.h"

namespace {

// Compares the schemas the provider serves with tables written out by hand, one test per type. The
// table helpers check the attributes; Served then looks into the same schema response for what is
// asserted outside the tables, namely the versions and the data source's own id. A resource and a
// data source may share a type name, as stratova_addon does, so the flag of Served picks which of
// the two maps is searched.
class AddonSchemaTest : public testsupport::ResourceTest {
 public:
  const qvplugin5::Schema& Served(const std::string& type_name, bool data_source = false) {
    const auto& answer = host().schema_response();
    return (data_source ? answer.data_source_schemas() : answer.resource_schemas()).at(type_name);
  }
};

TEST_F(AddonSchemaTest, Addon) {
  EXPECT_TRUE(testsupport::ServedSchemaMatches(
      host(), "stratova_addon",
      {
          {.path = "app", .type = "string", .required = true, .forces_replacement = true},
          {.path = "plan", .type = "string", .required = true},
          {.path = "name", .type = "string", .optional = true, .computed = true},
          {.path = "config", .type = "map(string)", .optional = true, .forces_replacement = true},
          {.path = "provider_id", .type = "string", .computed = true},
          {.path = "config_vars", .type = "list(string)", .computed = true},
      }));
  // The table carries no version, so a changed version shows only here.
  EXPECT_EQ(Served("stratova_addon").version(), 2);
}

TEST_F(AddonSchemaTest, AddonAttachment) {
  EXPECT_TRUE(testsupport::ServedSchemaMatches(
      host(), "stratova_addon_attachment",
      {
          {.path = "app_id", .type = "string", .required = true, .forces_replacement = true},
          {.path = "addon_id", .type = "string", .required = true, .forces_replacement = true},
          {.path = "name",
           .type = "string",
           .optional = true,
           .computed = true,
           .forces_replacement = true},
      }));
  EXPECT_EQ(Served("stratova_addon_attachment").version(), 1);
}

TEST_F(AddonSchemaTest, AddonDataSource) {
  EXPECT_TRUE(testsupport::ServedDataSourceSchemaMatches(
      host(), "stratova_addon",
      {
          {.path = "name", .type = "string", .required = true},
          {.path = "app", .type = "string", .computed = true},
          {.path = "plan", .type = "string", .computed = true},
          {.path = "provider_id", .type = "string", .computed = true},
          {.path = "config_vars", .type = "list(string)", .computed = true},
      }));
  // Its own "id", which the table helper leaves to the framework: computed only.
  const qvplugin5::Schema& schema = Served("stratova_addon", /*data_source=*/true);
  // The resource of the same name is at version 2, so the 0 also shows that the data source map
  // was searched.
  EXPECT_EQ(schema.version(), 0);
  // Without this flag a schema that lacks "id" would pass, since the loop would run none of its
  // checks.
  bool found = false;
  for (const auto& a : schema.block().attributes()) {
    if (a.name() != "id") continue;
    found = true;
    // The type arrives as JSON text, so the quotes belong to the expected value.
    EXPECT_EQ(a.type(), "\"string\"");
    EXPECT_TRUE(a.computed());
    EXPECT_FALSE(a.optional());
    EXPECT_FALSE(a.required());
  }
  EXPECT_TRUE(found);
}

}  // namespace
