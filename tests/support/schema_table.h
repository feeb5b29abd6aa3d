// Checks a type's served schema against the table its documentation gives:
// what GetSchema announces (types, required, optional, computed, sensitive,
// nesting and item bounds) and, for resources, which attributes force a
// replacement, seen as the host sees it: in the requires_replace of a plan that
// changes only that attribute.
//
//   EXPECT_TRUE(testsupport::ServedSchemaMatches(host(), "stratova_app", {
//       {.path = "name", .type = "string", .required = true},
//       {.path = "region", .type = "string", .required = true, .forces_replacement = true},
//       {.path = "organization", .type = "list-block", .optional = true,
//        .forces_replacement = true},
//       {.path = "organization.name", .type = "string", .required = true},
//   }));
//
// Every served attribute and block must have a row (the framework's own "id"
// excepted), and every row a served attribute.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class Host;

struct SchemaRow {
  // "name"; an attribute of a nested block: "organization.name".
  std::string path;
  // "string", "int", "float", "bool", "list(<element>)", "set(<element>)",
  // "map(<element>)", "object(<name>:<type>,...)" with names in byte order, for
  // attributes; "list-block" or "set-block" for a nested block.
  std::string type;
  bool required = false;
  bool optional = false;
  bool computed = false;
  bool sensitive = false;
  // Whether a change of it plans a replacement (for an attribute of a nested
  // block also when the block as a whole forces it).
  bool forces_replacement = false;
  // Item bounds of a nested block or a list/set attribute; 0: none.
  int64_t min_items = 0;
  int64_t max_items = 0;
};

struct SchemaCheckOptions {
  // The two configured values (JSON) used to change an attribute when the
  // generic ones do not suit it (a state function or a difference suppression
  // that would make them equal, a hook that needs a real value). Keyed by path.
  std::map<std::string, std::pair<std::string, std::string>> samples;
  // Paths whose replacement is not checked by a plan (say why in the test).
  std::set<std::string> skip_replacement_check;
};

// For a resource type: the served schema and the replacement behaviour.
::testing::AssertionResult ServedSchemaMatches(Host& host, const std::string& type_name,
                                               const std::vector<SchemaRow>& rows,
                                               const SchemaCheckOptions& options = {});

// For a data source type: the served schema only.
::testing::AssertionResult ServedDataSourceSchemaMatches(Host& host, const std::string& type_name,
                                                         const std::vector<SchemaRow>& rows);

}  // namespace testsupport
