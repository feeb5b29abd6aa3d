// The host's type system: the shape a value must have. Primitive types (bool,
// number, string), collections (list, set, map) of one element type, and
// objects with a fixed set of named attributes.
//
// Types are immutable and cheap to copy (the payload is shared); safe to share
// between threads.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace framework {

enum class Kind {
  kInvalid,  // a default-constructed Type; never part of a schema
  kBool,
  kNumber,
  kString,
  kList,
  kSet,
  kMap,
  kObject,
};

class Type {
 public:
  // The invalid type; useful only as a placeholder.
  Type() = default;

  static Type Bool();
  static Type Number();
  static Type String();
  static Type List(Type element);
  static Type Set(Type element);
  static Type Map(Type element);
  // Attributes keyed by name (ascending byte order is the map's order).
  static Type Object(std::map<std::string, Type> attributes);

  Kind kind() const { return kind_; }
  bool IsValid() const { return kind_ != Kind::kInvalid; }
  bool IsPrimitive() const {
    return kind_ == Kind::kBool || kind_ == Kind::kNumber || kind_ == Kind::kString;
  }
  bool IsListOrSet() const { return kind_ == Kind::kList || kind_ == Kind::kSet; }
  bool IsCollection() const { return IsListOrSet() || kind_ == Kind::kMap; }
  bool IsObject() const { return kind_ == Kind::kObject; }

  // The element type of a list, set or map; the invalid type otherwise.
  const Type& Element() const;
  // The attributes of an object type; empty otherwise.
  const std::map<std::string, Type>& Attributes() const;
  // The type of one attribute of an object type, or null when there is none.
  const Type* Attribute(const std::string& name) const;

  // The type as the host writes it in JSON: "string", "number", "bool",
  // ["list","string"], ["object",{"a":"string"}].
  std::string ToJson() const;
  // A short human name for messages: "string", "list of string", "object".
  std::string FriendlyName() const;

  friend bool operator==(const Type& a, const Type& b);
  friend bool operator!=(const Type& a, const Type& b) { return !(a == b); }

 private:
  struct Rep;
  Type(Kind kind, std::shared_ptr<const Rep> rep) : kind_(kind), rep_(std::move(rep)) {}

  Kind kind_ = Kind::kInvalid;
  std::shared_ptr<const Rep> rep_;  // element or attributes; null for primitives
};

}  // namespace framework
