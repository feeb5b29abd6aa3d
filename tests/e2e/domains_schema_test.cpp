// The served schemas of the domain, certificate and drain types, row by row as
// their documentation gives them; a lost Sensitive() or ForcesReplacement()
// fails here.
#include <gtest/gtest.h>

#include "e2e/resource_test.h"
#include "support/schema_table.h"

namespace {

// Adds nothing of its own: it gives the suite its name and takes host() from ResourceTest.
class DomainsSchemaTest : public testsupport::ResourceTest {};

// Both arguments force replacement, so this type has no argument that can change in place; cname
// comes from the platform.
TEST_F(DomainsSchemaTest, Domain) {
  EXPECT_TRUE(testsupport::ServedSchemaMatches(
      host(), "stratova_domain",
      {
          {.path = "hostname", .type = "string", .required = true, .forces_replacement = true},
          {.path = "app", .type = "string", .required = true, .forces_replacement = true},
          {.path = "cname", .type = "string", .computed = true},
      }));
}

// Only app forces replacement here. The chain and the key do not, so a new pair can be put on the
// same resource, and private_key is the one row marked sensitive.
TEST_F(DomainsSchemaTest, Cert) {
  EXPECT_TRUE(testsupport::ServedSchemaMatches(
      host(), "stratova_cert",
      {
          {.path = "app", .type = "string", .required = true, .forces_replacement = true},
          {.path = "certificate_chain", .type = "string", .required = true},
          {.path = "private_key", .type = "string", .required = true, .sensitive = true},
          {.path = "cname", .type = "string", .computed = true},
          {.path = "name", .type = "string", .computed = true},
      }));
}

TEST_F(DomainsSchemaTest, Drain) {
  // Fields left out of a row keep the defaults of the row type.
  EXPECT_TRUE(testsupport::ServedSchemaMatches(
      host(), "stratova_drain",
      {
          {.path = "url", .type = "string", .required = true, .forces_replacement = true},
          {.path = "app", .type = "string", .required = true, .forces_replacement = true},
          {.path = "token", .type = "string", .computed = true},
      }));
}

}  // namespace
