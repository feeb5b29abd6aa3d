// The served schemas of the build and slug types, row by row as their
// documentation gives them.
#include <gtest/gtest.h>

#include "e2e/resource_test.h"
#include "support/schema_table.h"

namespace {

using testsupport::SchemaRow;

// Holds the served schema of two resource types against tables written out by hand. Each test
// hands the fixture's host, a type name and its rows to ServedSchemaMatches, and EXPECT_TRUE
// reports the result. The tests share only the fixture and apply no configuration, so their order
// doesn't matter. A row names only the flags that are true; one left out keeps SchemaRow's
// default.
class DeliverySchemaTest : public testsupport::ResourceTest {};

// Whatever a configuration can set here (app, buildpacks, source) forces replacement, so no edit
// is expected to update a build in place. The rows with computed alone are outputs. buildpacks is
// both optional and computed: a configuration may set it or leave it to be filled in.
TEST_F(DeliverySchemaTest, Build) {
  EXPECT_TRUE(testsupport::ServedSchemaMatches(
      host(), "stratova_build",
      {
          {.path = "app", .type = "string", .required = true, .forces_replacement = true},
          {.path = "buildpacks",
           .type = "list(string)",
           .optional = true,
           .computed = true,
           .forces_replacement = true},
          {.path = "source", .type = "map(string)", .required = true, .forces_replacement = true},
          {.path = "local_checksum", .type = "string", .computed = true},
          {.path = "output_stream_url", .type = "string", .computed = true},
          {.path = "release_id", .type = "string", .computed = true},
          {.path = "slug_id", .type = "string", .computed = true},
          {.path = "stack", .type = "string", .computed = true},
          {.path = "status", .type = "string", .computed = true},
          {.path = "user", .type = "map(string)", .computed = true},
          {.path = "uuid", .type = "string", .computed = true},
      },
      {.samples = {
           {"source",
            {R"({"url": "https://a.example/1.tgz"})", R"({"url": "https://a.example/2.tgz"})"}}}}));
}

// buildpack_provided_description, commit and commit_description are also
// computed here (a deliberate departure: see README, "Deliberate behaviours").
TEST_F(DeliverySchemaTest, Slug) {
  EXPECT_TRUE(testsupport::ServedSchemaMatches(
      host(), "stratova_slug",
      {
          {.path = "app", .type = "string", .required = true, .forces_replacement = true},
          {.path = "file_path", .type = "string", .optional = true, .forces_replacement = true},
          {.path = "file_url", .type = "string", .optional = true, .forces_replacement = true},
          {.path = "process_types",
           .type = "map(string)",
           .required = true,
           .forces_replacement = true},
          {.path = "buildpack_provided_description",
           .type = "string",
           .optional = true,
           .computed = true,
           .forces_replacement = true},
          {.path = "checksum",
           .type = "string",
           .optional = true,
           .computed = true,
           .forces_replacement = true},
          {.path = "commit",
           .type = "string",
           .optional = true,
           .computed = true,
           .forces_replacement = true},
          {.path = "commit_description",
           .type = "string",
           .optional = true,
           .computed = true,
           .forces_replacement = true},
          {.path = "stack",
           .type = "string",
           .optional = true,
           .computed = true,
           .forces_replacement = true},
          {.path = "blob", .type = "set(object(method:string,url:string))", .computed = true},
          {.path = "size", .type = "int", .computed = true},
          {.path = "stack_id", .type = "string", .computed = true},
      },
      {.samples = {
           {"file_url", {R"("https://a.example/1.tgz")", R"("https://a.example/2.tgz")"}}}}));
}

}  // namespace
