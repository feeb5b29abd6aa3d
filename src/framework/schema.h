// Attribute declarations: the schema of a resource, a data source, a nested
// block or the provider's own configuration. Plain data, built once at start-up
// and read-only afterwards (safe to share between threads).
//
// A declaration reads as the settings are spelled:
//
//   Schema{
//       {"name", Attribute::String().Required()},
//       {"region", Attribute::String().Required().ForcesReplacement()},
//       {"config_vars", Attribute::Map(Attribute::String()).Optional().Computed()},
//       {"organization", Attribute::ListOf(Schema{
//                            {"name", Attribute::String().Required()},
//                        }).Optional().ForcesReplacement()},
//   }
//
// Keys: operations and validation rules name attributes by key path, the
// attribute names and list indexes (or map keys) joined by dots:
// "organization.0.name", "config_vars.FOO", "delays.0.post_app_create_delay".
// ParseKey (value_ops.h) is the one reader of these keys.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "framework/type.h"
#include "framework/value.h"

namespace framework {

class ResourceData;
struct Schema;

// The attribute types of the declarations. kInt and kFloat are both the host's
// "number"; kInt values must be whole.
enum class ValueType { kInvalid, kBool, kInt, kFloat, kString, kList, kSet, kMap };

// What a validation rule found: warnings and errors, in order.
struct ValidationResult {
  std::vector<std::string> warnings;
  std::vector<base::Error> errors;
};

// A validation rule: the (known) configured value and the attribute's key.
using ValidateFunc = std::function<ValidationResult(const Value& value, const std::string& key)>;
// Declares the old and new text of one attribute (or map entry) equal when it
// returns true; `key` is the attribute's key path.
using DiffSuppressFunc = std::function<bool(const std::string& key, const std::string& old_text,
                                            const std::string& new_text, const ResourceData& data)>;
// Normalises a configured value into the text stored in state.
using StateFunc = std::function<std::string(const Value& value)>;
// The identity of a set element.
using SetHashFunc = std::function<int(const Value& element)>;
// Reads one variable of the environment: its value, or "" when it is unset.
// Injected where a schema is declared, so the framework never reads the
// process environment itself; it must outlive the declarations that hold it.
using EnvLookup = std::function<std::string(const std::string& name)>;
// A computed default: a null Value means "no default". An error is reported as
// "error getting default for %q: %s" where the framework computes defaults.
using DefaultFunc = std::function<base::Result<Value>()>;

// One attribute declaration with every setting of the framework.
struct Attribute {
  ValueType type = ValueType::kInvalid;
  bool required = false;
  bool optional = false;
  bool computed = false;
  bool force_new = false;  // forces replacement
  bool sensitive = false;
  Value default_value;       // null: no fixed default
  DefaultFunc default_func;  // e.g. the default from an environment variable
  std::string default_env;   // that variable's name, for documentation
  std::vector<std::string> conflicts_with;  // keys of attributes that may not be set together
  ValidateFunc validate;
  DiffSuppressFunc diff_suppress;
  StateFunc state_func;
  SetHashFunc set_hash;     // sets only; absent: the framework's hash of the element
  std::string deprecated;   // non-empty: a warning when the attribute is set
  int max_items = 0;        // lists and sets; 0: no maximum
  int min_items = 0;        // lists and sets
  std::string description;
  // The element of a list, set or map: either a simple element declaration or
  // a nested block (a record with attributes of its own). A collection with
  // neither has string elements.
  std::shared_ptr<const Attribute> elem;
  std::shared_ptr<const Schema> block;

  // Types.
  static Attribute String();
  static Attribute Int();
  static Attribute Float();
  static Attribute Bool();
  static Attribute List(Attribute element);
  static Attribute Set(Attribute element);
  static Attribute Map(Attribute element);
  static Attribute ListOf(Schema block);  // list of nested blocks
  static Attribute SetOf(Schema block);   // set of nested blocks

  // Settings; each returns a modified copy, so they chain.
  Attribute Required() const;
  Attribute Optional() const;
  Attribute Computed() const;
  Attribute ForcesReplacement() const;
  Attribute Sensitive() const;
  Attribute WithDefault(Value v) const;
  // The default from an environment variable, read through `lookup` each
  // time a default is needed: its value when set and non-empty, else
  // `fallback` (null: no default).
  Attribute WithDefaultFromEnv(std::string variable, EnvLookup lookup,
                               Value fallback = Value()) const;
  Attribute WithDefaultFunc(DefaultFunc f) const;
  Attribute ConflictsWith(std::vector<std::string> keys) const;
  Attribute WithValidation(ValidateFunc f) const;
  Attribute WithDiffSuppress(DiffSuppressFunc f) const;
  Attribute WithStateFunc(StateFunc f) const;
  Attribute WithElementHash(SetHashFunc f) const;
  Attribute Deprecated(std::string message) const;
  Attribute MaxItems(int n) const;
  Attribute MinItems(int n) const;
  Attribute Description(std::string text) const;

  // Derived facts.
  bool IsComputedOnly() const { return computed && !optional && !required; }
  bool HasBlock() const { return block != nullptr; }
  // A list or set of records that the host sees as a nested block (a
  // computed-only one is an attribute of object elements instead).
  bool IsNestedBlock() const {
    return block != nullptr && (type == ValueType::kList || type == ValueType::kSet) &&
           !IsComputedOnly();
  }
  // The host type of the attribute's values: "number" for kInt and kFloat, a
  // nested block as a list or set of objects, a map of blocks as a map of strings.
  Type ImpliedType() const;
  // The element declaration of a list, set or map of simple elements (a string
  // element when none was declared); null for nested blocks and primitives.
  const Attribute* ElementAttribute() const;
};

// A default from an environment variable, as WithDefaultFromEnv uses it.
DefaultFunc EnvDefault(std::string variable, EnvLookup lookup, Value fallback = Value());
// The default of an attribute, fixed or computed; a null Value when it has none.
base::Result<Value> DefaultOf(const Attribute& attribute);

// A set of attribute declarations keyed by name (ascending byte order).
struct Schema {
  std::map<std::string, Attribute> attributes;

  Schema() = default;
  Schema(std::initializer_list<std::pair<const std::string, Attribute>> list) : attributes(list) {}

  const Attribute* Find(const std::string& name) const;
  // The object type of one instance: each attribute with its implied type.
  Type ImpliedType() const;
};

// The schema with the attribute "id" (string, optional and computed) added when
// it declares none; every resource and data source is seen through this form.
Schema WithIdAttribute(const Schema& schema);

// The framework's default hash of a set element: stable across runs; for a
// record, computed over its attributes that are not computed-only.
int HashElement(const Attribute& set_attribute, const Value& element);

}  // namespace framework
