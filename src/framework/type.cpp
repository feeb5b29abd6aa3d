#include "framework/type.h"

namespace framework {

// One payload layout serves both uses: collections fill only the element, objects only the
// attributes, and the other member keeps its default.
struct Type::Rep {
  Type element;
  std::map<std::string, Type> attributes;
};

Type Type::Bool() { return Type(Kind::kBool, nullptr); }
Type Type::Number() { return Type(Kind::kNumber, nullptr); }
Type Type::String() { return Type(Kind::kString, nullptr); }

Type Type::List(Type element) {
  auto rep = std::make_shared<Rep>();
  rep->element = std::move(element);
  return Type(Kind::kList, std::move(rep));
}

Type Type::Set(Type element) {
  auto rep = std::make_shared<Rep>();
  rep->element = std::move(element);
  return Type(Kind::kSet, std::move(rep));
}

Type Type::Map(Type element) {
  auto rep = std::make_shared<Rep>();
  rep->element = std::move(element);
  return Type(Kind::kMap, std::move(rep));
}

Type Type::Object(std::map<std::string, Type> attributes) {
  auto rep = std::make_shared<Rep>();
  rep->attributes = std::move(attributes);
  return Type(Kind::kObject, std::move(rep));
}

// Returns a reference, so the fallback is a static that outlives every caller. A reference to a
// real element lasts as long as some type still shares the payload.
const Type& Type::Element() const {
  static const Type invalid;
  return rep_ && IsCollection() ? rep_->element : invalid;
}

const std::map<std::string, Type>& Type::Attributes() const {
  static const std::map<std::string, Type> none;
  return rep_ && IsObject() ? rep_->attributes : none;
}

// The pointer leads into the shared payload, so it must not be kept longer than this type or a
// copy of it.
const Type* Type::Attribute(const std::string& name) const {
  const auto& attrs = Attributes();
  auto it = attrs.find(name);
  return it == attrs.end() ? nullptr : &it->second;
}

namespace {

// Attribute names are plain identifiers in practice; escape the two characters
// JSON requires anyway so the text stays valid whatever a schema declares.
std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// Nested types are written recursively: a map of lists of strings gives ["map",["list","string"]].
// Attributes come out in the map's name order, so equal types give equal text.
std::string Type::ToJson() const {
  switch (kind_) {
    case Kind::kBool:
      return "\"bool\"";
    case Kind::kNumber:
      return "\"number\"";
    case Kind::kString:
      return "\"string\"";
    case Kind::kList:
      return "[\"list\"," + Element().ToJson() + "]";
    case Kind::kSet:
      return "[\"set\"," + Element().ToJson() + "]";
    case Kind::kMap:
      return "[\"map\"," + Element().ToJson() + "]";
    case Kind::kObject: {
      std::string out = "[\"object\",{";
      bool first = true;
      for (const auto& [name, t] : Attributes()) {
        if (!first) out += ",";
        first = false;
        out += JsonString(name) + ":" + t.ToJson();
      }
      return out + "}]";
    }
    case Kind::kInvalid:
      break;
  }
  return "\"dynamic\"";
}

std::string Type::FriendlyName() const {
  switch (kind_) {
    case Kind::kBool:
      return "bool";
    case Kind::kNumber:
      return "number";
    case Kind::kString:
      return "string";
    case Kind::kList:
      return "list of " + Element().FriendlyName();
    case Kind::kSet:
      return "set of " + Element().FriendlyName();
    case Kind::kMap:
      return "map of " + Element().FriendlyName();
    case Kind::kObject:
      return "object";
    case Kind::kInvalid:
      break;
  }
  return "invalid type";
}

// Two types that share a payload, or have none, are settled by the pointer comparison. Separately
// built ones, such as two List(String()) calls, have different payloads and are compared by
// content.
bool operator==(const Type& a, const Type& b) {
  if (a.kind_ != b.kind_) return false;
  if (a.rep_ == b.rep_) return true;
  switch (a.kind_) {
    case Kind::kList:
    case Kind::kSet:
    case Kind::kMap:
      return a.Element() == b.Element();
    case Kind::kObject:
      return a.Attributes() == b.Attributes();
    default:
      return true;
  }
}

}  // namespace framework
