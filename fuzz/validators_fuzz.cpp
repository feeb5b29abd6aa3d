// Every validation rule the provider's schemas declare (patterns, CIDR
// ranges, UUIDs, names, lengths), fed the payload as the configured value. The
// selector is "<type>.<attribute path>": "stratova_space.trusted_ip_ranges.*".
//
// Properties: no input crashes or hangs a rule; a rejection has a text.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/provider_definition.h"
#include "framework/value.h"
#include "fuzz_support.h"

namespace {

// Borrows the attribute from the schema it was collected from, so a Rule is usable only while that
// schema lives.
struct Rule {
  std::string name;
  const framework::Attribute* attribute;
};

// Walks the schema depth first and appends a Rule only where a validate function is set, which is
// why the fuzz entry point can call it unchecked. One attribute may add two rules: with prefix
// "stratova_space.", the key "trusted_ip_ranges" gives its own path for the whole value and the
// same path plus ".*" for an element.
void Collect(const std::string& prefix, const framework::Schema& schema, std::vector<Rule>& out) {
  for (const auto& [key, attribute] : schema.attributes) {
    const std::string path = prefix + key;
    if (attribute.validate) out.push_back({path, &attribute});
    if (attribute.elem && attribute.elem->validate) out.push_back({path + ".*", attribute.elem.get()});
    // Nested attributes are named as if in the block's first element: key "b" under prefix "a."
    // passes "a.b.0." down.
    if (attribute.block) Collect(path + ".0.", *attribute.block, out);
  }
}

std::vector<Rule> AllRules() {
  std::vector<Rule> out;
  const auto provider = fuzzsupport::RealProvider();
  Collect("provider.", provider->schema, out);
  for (const auto& [name, r] : provider->resources.items()) Collect(name + ".", r.schema, out);
  // The extra "data." keeps a data source apart from a resource of the same name.
  for (const auto& [name, d] : provider->data_sources.items()) Collect("data." + name + ".", d.schema, out);
  return out;
}

framework::Value ValueOf(const framework::Attribute& attribute, std::string_view text) {
  switch (attribute.type) {
    case framework::ValueType::kInt: {
      int64_t n = 0;
      // The parse result is ignored on purpose of no rule: "12ab" gives 12, while text without a
      // leading number, or one out of range, leaves n at 0.
      std::from_chars(text.data(), text.data() + text.size(), n);
      return framework::Value::Int(n);
    }
    case framework::ValueType::kFloat: {
      double d = 0;
      std::from_chars(text.data(), text.data() + text.size(), d);
      return framework::Value::Float(d);
    }
    case framework::ValueType::kBool:
      return framework::Value::Bool(!text.empty() && text[0] == 't');
    default:
      return framework::Value::String(std::string(text));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first input and reused after that, so the schemas are not walked again for each
  // input.
  static const fuzzsupport::Table<Rule> rules(AllRules());
  if (rules.empty()) return 0;
  const fuzzsupport::Input in = fuzzsupport::Split(data, size);
  const Rule& rule = rules.Pick(in.selector);
  const framework::ValidationResult result =
      rule.attribute->validate(ValueOf(*rule.attribute, in.payload), rule.name);
  for (const base::Error& err : result.errors) {
    if (err.message().empty()) fuzzsupport::Fail("a rejection without a text for " + rule.name);
  }
  return 0;
}
