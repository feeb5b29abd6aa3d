// Operations on values that the data handle, the planner and the server share:
// the equivalence that decides whether something changed, conversion of a
// value to a declared type, and key paths ("organization.0.name") resolved
// against a schema. Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "framework/diagnostics.h"
#include "framework/schema.h"
#include "framework/value.h"

namespace framework {

// Every null inside `v` (and `v` itself) replaced by its type's zero value;
// unknowns stay unknown.
Value NullsAsZero(const Value& v);

// The framework's one notion of "unchanged": equal once nulls read as zero
// values. An unset attribute and an explicit "", 0, false or empty collection
// are therefore the same, so a read that writes back {} where the configuration
// left a map out does not plan a change from {} to null, nor back.
bool Equivalent(const Value& a, const Value& b);

// True when `v` is known and differs from its type's zero value.
bool IsSetValue(const Value& v);

// `v` converted to `type`: lists and sets into each other, maps and objects
// into each other (an object must not gain attributes the type lacks), numbers
// and booleans into strings, numeric and boolean texts into numbers and
// booleans. Anything else is an error naming `what`.
base::Result<Value> ConvertTo(const Value& v, const Type& type, const std::string& what);

// A key resolved against a schema.
struct KeyPath {
  std::string attribute;     // the top-level attribute
  AttributePath steps;       // every step, the top-level attribute first
  Type type;                 // the type of the value the key names
  bool count = false;        // the key ends in ".#" or ".%": it names a count
  const Attribute* declaration = nullptr;  // the declaration at the key, when there is one
};

base::Result<KeyPath> ParseKey(const Schema& schema, const std::string& key);

// The value at `steps[1..]` inside `top` (the top-level attribute's value);
// std::nullopt when some step is missing or passes through a null or unknown.
std::optional<Value> Lookup(const Value& top, const AttributePath& steps);

// `top` with the value at `steps[1..]` replaced by `v`; fails when a step is
// missing (only existing list elements can be replaced; a map gains the key).
base::Result<Value> ReplaceAt(const Value& top, const AttributePath& steps, const Value& v);

}  // namespace framework
