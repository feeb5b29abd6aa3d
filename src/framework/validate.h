// Validation of a configuration against a schema, with the framework's
// messages, and the null-element check of lists and sets. Pure functions;
// thread-safe (validation rules are called from the calling thread).
#pragma once

#include <cstddef>

#include "framework/diagnostics.h"
#include "framework/schema.h"
#include "framework/value.h"

namespace framework {

// Each check reports at most this many diagnostics and stops looking after
// that: a configuration with millions of faulty elements would otherwise cost
// memory per element, many times the size of the message that brought it.
inline constexpr size_t kMaxDiagnostics = 100;

// Required attributes, computed-only attributes set, conflicts, deprecation
// warnings, item counts, shapes, whole numbers and the validation rules, in
// attribute order. Unknown values count as set and are not checked further.
Diagnostics ValidateConfig(const Schema& schema, const Value& config);

// The integers of `value` (an instance of `schema`: its integer attributes,
// their collections' elements and nested blocks) that an operation must not
// receive: a known number that is no whole number of the 64-bit range ("%s:
// must be a whole number, got %v", or "... from -9223372036854775808 to
// 9223372036854775807 ..."), or one its attribute's validation rule refuses
// (the rule's errors). One error per value, with its attribute path (the
// first kMaxDiagnostics). For what arrives after validation: a value unknown
// then is checked here when it comes, at plan or apply.
Diagnostics CheckIntegers(const Schema& schema, const Value& value);

// One "Null value found in list" error per null element of a list or set
// anywhere in `value` (the first kMaxDiagnostics of them), with the element's
// path (the index for lists; a set's element has no key, so its path ends at
// the set).
Diagnostics CheckNullElements(const Value& value);

}  // namespace framework
