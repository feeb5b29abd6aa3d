#include <cstdio>
#include <cstdlib>

#include "framework/server.h"

namespace framework {

namespace {

// A required attribute whose default currently yields a value (or fails to)
// need not be configured, so the host must not demand it.
bool AnnouncedRequired(const Attribute& a) {
  if (!a.required) return false;
  if (!a.default_func) return true;
  auto d = a.default_func();
  return d.ok() && d->IsNull();
}

}  // namespace

BlockDecl DescribeBlock(const Schema& schema, bool add_id, const std::string& description) {
  const Schema with_id = add_id ? WithIdAttribute(schema) : schema;
  BlockDecl out;
  out.description = description;
  for (const auto& [name, a] : with_id.attributes) {
    const Attribute* elem = a.ElementAttribute();
    const bool bad_elem = elem != nullptr && elem->type != ValueType::kString &&
                          elem->type != ValueType::kInt && elem->type != ValueType::kFloat &&
                          elem->type != ValueType::kBool;
    if (a.type == ValueType::kInvalid || bad_elem) {
      // An entry without a type, or whose element is neither a simple type nor
      // a record, cannot be described; no schema of the program has one, so
      // this is a programming error.
      std::fprintf(stderr, "[ERROR] attribute %s: invalid declaration\n", name.c_str());
      std::abort();
    }
    if (a.IsNestedBlock()) {
      NestedBlockDecl nb;
      nb.type_name = name;
      nb.block = DescribeBlock(*a.block, false, a.description);
      nb.nesting = a.type == ValueType::kSet ? NestedBlockDecl::Nesting::kSet
                                             : NestedBlockDecl::Nesting::kList;
      nb.min_items = a.min_items;
      nb.max_items = a.max_items;
      if (a.required && a.min_items == 0) nb.min_items = 1;
      if (a.optional) nb.min_items = 0;
      if (a.IsComputedOnly()) nb.min_items = nb.max_items = 0;
      out.block_types.push_back(std::move(nb));
      continue;
    }
    AttributeDecl ad;
    ad.name = name;
    ad.type_json = a.ImpliedType().ToJson();
    ad.description = a.description;
    ad.required = AnnouncedRequired(a);
    ad.optional = a.optional || (a.required && !ad.required);
    ad.computed = a.computed;
    ad.sensitive = a.sensitive;
    out.attributes.push_back(std::move(ad));
  }
  // std::map iteration already gives ascending byte order for both lists.
  return out;
}

}  // namespace framework
