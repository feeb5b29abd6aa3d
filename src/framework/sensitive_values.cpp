#include "framework/sensitive_values.h"

#include <vector>

#include "framework/value_internal.h"

namespace framework {
namespace {

bool VisitStrings(const Value& v, const base::SecretVisitor& visit) {
  if (!v.IsKnown()) return true;
  switch (v.type().kind()) {
    case Kind::kString:
      return visit(v.AsString());
    case Kind::kList:
    case Kind::kSet:
      for (const Value& element : v.Elements()) {
        if (!VisitStrings(element, visit)) return false;
      }
      return true;
    case Kind::kMap:
      if (v.type().Element().kind() == Kind::kString) {
        // A state's large maps are maps of strings: read in place.
        KnownStringCursor entries(v);
        std::string_view key, text;
        while (entries.Next(key, text)) {
          if (!visit(text)) return false;
        }
        return true;
      }
      [[fallthrough]];
    case Kind::kObject:
      for (const auto& [key, element] : v.Entries()) {
        if (!VisitStrings(element, visit)) return false;
      }
      return true;
    default:
      return true;
  }
}

}  // namespace

bool VisitSensitiveStrings(const Schema& schema, const Value& object,
                           const base::SecretVisitor& visit) {
  if (!object.IsKnown()) return true;
  for (const auto& [name, attribute] : schema.attributes) {
    const Value* v = object.FindEntry(name);
    if (v == nullptr || !v->IsKnown()) continue;
    if (attribute.sensitive) {
      if (!VisitStrings(*v, visit)) return false;
    } else if (attribute.block && (attribute.type == ValueType::kList ||
                                   attribute.type == ValueType::kSet)) {
      for (const Value& element : v->Elements()) {
        if (!VisitSensitiveStrings(*attribute.block, element, visit)) return false;
      }
    }
  }
  return true;
}

base::SecretSource SensitiveStringsOf(std::shared_ptr<const Schema> schema,
                                      std::initializer_list<Value> values) {
  return [schema = std::move(schema),
          values = std::vector<Value>(values)](const base::SecretVisitor& visit) {
    for (const Value& v : values) {
      if (!VisitSensitiveStrings(*schema, v, visit)) return;
    }
  };
}

}  // namespace framework
