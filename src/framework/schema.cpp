/*
 * Builds attribute declarations and derives from them what the rest of the framework needs: host
 * types, defaults and the identity of set elements. A factory creates an attribute of one type,
 * and chained settings each return a changed copy. The host type of a schema comes from mutual
 * recursion between Schema::ImpliedType and Attribute::ImpliedType, which descends through nested
 * blocks and element declarations.
 */
#include "framework/schema.h"

#include "framework/value_ops.h"

namespace framework {

namespace {

Attribute OfType(ValueType t) {
  Attribute a;
  a.type = t;
  return a;
}

// The declaration of the elements of a collection without a declared element.
const Attribute& StringElement() {
  // A static object, because ElementAttribute hands out its address and callers may keep that
  // pointer.
  static const Attribute a = Attribute::String();
  return a;
}

}  // namespace

Attribute Attribute::String() { return OfType(ValueType::kString); }
Attribute Attribute::Int() { return OfType(ValueType::kInt); }
Attribute Attribute::Float() { return OfType(ValueType::kFloat); }
Attribute Attribute::Bool() { return OfType(ValueType::kBool); }

Attribute Attribute::List(Attribute element) {
  Attribute a = OfType(ValueType::kList);
  // The element sits behind a shared pointer to const: an Attribute cannot contain itself by
  // value, and the copies made by chained settings then share one element.
  a.elem = std::make_shared<const Attribute>(std::move(element));
  return a;
}

Attribute Attribute::Set(Attribute element) {
  Attribute a = OfType(ValueType::kSet);
  a.elem = std::make_shared<const Attribute>(std::move(element));
  return a;
}

Attribute Attribute::Map(Attribute element) {
  Attribute a = OfType(ValueType::kMap);
  a.elem = std::make_shared<const Attribute>(std::move(element));
  return a;
}

// Fills `block` and leaves `elem` empty. ElementAttribute and ImpliedType tell a list of records
// from a list of simple values by this.
Attribute Attribute::ListOf(Schema block) {
  Attribute a = OfType(ValueType::kList);
  a.block = std::make_shared<const Schema>(std::move(block));
  return a;
}

Attribute Attribute::SetOf(Schema block) {
  Attribute a = OfType(ValueType::kSet);
  a.block = std::make_shared<const Schema>(std::move(block));
  return a;
}

// `Name` takes the whole declarator with its parameters, and `body` may hold several statements
// separated by semicolons. A comma in the body must stand inside parentheses, or the preprocessor
// would split the argument there.
#define QV_SETTING(Name, body)  \
  Attribute Attribute::Name const { \
    Attribute a = *this;            \
    body;                           \
    return a;                       \
  }

// WithDefaultFromEnv copies `variable` into default_env first and moves it into EnvDefault
// afterwards; in the reverse order the documented name could be lost.
QV_SETTING(Required(), a.required = true)
QV_SETTING(Optional(), a.optional = true)
QV_SETTING(Computed(), a.computed = true)
QV_SETTING(ForcesReplacement(), a.force_new = true)
QV_SETTING(Sensitive(), a.sensitive = true)
QV_SETTING(WithDefault(Value v), a.default_value = std::move(v))
QV_SETTING(WithDefaultFromEnv(std::string variable, EnvLookup lookup, Value fallback),
           a.default_env = variable;
           a.default_func = EnvDefault(std::move(variable), std::move(lookup), std::move(fallback)))
QV_SETTING(WithDefaultFunc(DefaultFunc f), a.default_func = std::move(f))
QV_SETTING(ConflictsWith(std::vector<std::string> keys), a.conflicts_with = std::move(keys))
QV_SETTING(WithValidation(ValidateFunc f), a.validate = std::move(f))
QV_SETTING(WithDiffSuppress(DiffSuppressFunc f), a.diff_suppress = std::move(f))
QV_SETTING(WithStateFunc(StateFunc f), a.state_func = std::move(f))
QV_SETTING(WithElementHash(SetHashFunc f), a.set_hash = std::move(f))
QV_SETTING(Deprecated(std::string message), a.deprecated = std::move(message))
QV_SETTING(MaxItems(int n), a.max_items = n)
QV_SETTING(MinItems(int n), a.min_items = n)
QV_SETTING(Description(std::string text), a.description = std::move(text))

#undef QV_SETTING

const Attribute* Attribute::ElementAttribute() const {
  if (type != ValueType::kList && type != ValueType::kSet && type != ValueType::kMap) {
    return nullptr;
  }
  // A map of blocks is treated as a map of strings, whereas a list or set of blocks has no simple
  // element and gives null.
  if (block) return type == ValueType::kMap ? &StringElement() : nullptr;
  return elem ? elem.get() : &StringElement();
}

// A list of blocks with "name" (string) and "locked" (bool) becomes a list of objects with those
// two attributes. ElementAttribute is dereferenced only where it cannot be null: for a map, or for
// a list or set without a block.
Type Attribute::ImpliedType() const {
  switch (type) {
    case ValueType::kBool:
      return Type::Bool();
    case ValueType::kInt:
    case ValueType::kFloat:
      return Type::Number();
    case ValueType::kString:
      return Type::String();
    case ValueType::kList:
      return Type::List(block ? block->ImpliedType() : ElementAttribute()->ImpliedType());
    case ValueType::kSet:
      return Type::Set(block ? block->ImpliedType() : ElementAttribute()->ImpliedType());
    case ValueType::kMap:
      return Type::Map(ElementAttribute()->ImpliedType());
    case ValueType::kInvalid:
      break;
  }
  return Type();
}

// The returned function does the lookup on every call, so a variable that changes later is
// noticed. The value found is always a string, whatever the type of the attribute.
DefaultFunc EnvDefault(std::string variable, EnvLookup lookup, Value fallback) {
  return [variable = std::move(variable), lookup = std::move(lookup),
          fallback = std::move(fallback)]() -> base::Result<Value> {
    // An absent lookup function counts as an unset variable and leads to the fallback.
    std::string v = lookup ? lookup(variable) : std::string();
    if (!v.empty()) return Value::String(std::move(v));
    return fallback;
  };
}

// A fixed default wins over a function, which is then not called. An error from the function is
// passed on to the caller.
base::Result<Value> DefaultOf(const Attribute& attribute) {
  if (!attribute.default_value.IsNull()) return attribute.default_value;
  if (attribute.default_func) return attribute.default_func();
  return Value();
}

const Attribute* Schema::Find(const std::string& name) const {
  auto it = attributes.find(name);
  // The pointer refers into this schema's map, so it must not be used after the schema is gone.
  return it == attributes.end() ? nullptr : &it->second;
}

Type Schema::ImpliedType() const {
  std::map<std::string, Type> types;
  for (const auto& [name, a] : attributes) types.emplace(name, a.ImpliedType());
  return Type::Object(std::move(types));
}

Schema WithIdAttribute(const Schema& schema) {
  Schema out = schema;
  // An "id" that the schema declares itself is kept with its own settings.
  if (out.Find("id") == nullptr) {
    out.attributes.emplace("id", Attribute::String().Optional().Computed().Description(
                                     "The identifier the provider keeps this object under."));
  }
  return out;
}

int HashElement(const Attribute& set_attribute, const Value& element) {
  // A custom hash receives the element as it is, with computed-only attributes and nulls still in
  // place.
  if (set_attribute.set_hash) return set_attribute.set_hash(element);
  Value subject = element;
  // An unknown record has no attributes to read, so it is hashed whole.
  if (set_attribute.block && element.IsKnown()) {
    std::map<std::string, Value> identity;
    for (const auto& [name, a] : set_attribute.block->attributes) {
      // Values filled in by the provider must not alter the identity: records that differ only in
      // a computed-only attribute, null before creation and "u-1" after it, hash alike.
      if (a.IsComputedOnly()) continue;
      identity.emplace(name, element.GetAttr(name));
    }
    subject = Value::ObjectOf(std::move(identity));
  }
  // Nulls read as zero values to the operations (and to plan equivalence), so
  // an element written back by a read with "" where the configuration left the
  // attribute out is the same element.
  return static_cast<int>(NullsAsZero(subject).Hash() & 0x7fffffff);
}

}  // namespace framework
