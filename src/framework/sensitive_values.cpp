#include "framework/sensitive_values.h"

namespace framework {
namespace {

void AppendStrings(const Value& v, std::vector<std::string>* out) {
  if (!v.IsKnown()) return;
  switch (v.type().kind()) {
    case Kind::kString:
      out->push_back(v.AsString());
      return;
    case Kind::kList:
    case Kind::kSet:
      for (const Value& element : v.Elements()) AppendStrings(element, out);
      return;
    case Kind::kMap:
    case Kind::kObject:
      for (const auto& [key, element] : v.Entries()) AppendStrings(element, out);
      return;
    default:
      return;
  }
}

}  // namespace

void AppendSensitiveStrings(const Schema& schema, const Value& object,
                            std::vector<std::string>* out) {
  if (!object.IsKnown()) return;
  for (const auto& [name, attribute] : schema.attributes) {
    const Value* v = object.FindEntry(name);
    if (v == nullptr || !v->IsKnown()) continue;
    if (attribute.sensitive) {
      AppendStrings(*v, out);
    } else if (attribute.block && (attribute.type == ValueType::kList ||
                                   attribute.type == ValueType::kSet)) {
      for (const Value& element : v->Elements()) {
        AppendSensitiveStrings(*attribute.block, element, out);
      }
    }
  }
}

}  // namespace framework
