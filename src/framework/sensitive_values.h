// The secrets an operation handles: the strings inside the sensitive
// attributes of its values, so the logger can mask them wherever they turn up
// (base/masked_secrets.h).
#pragma once

#include <initializer_list>
#include <memory>

#include "base/masked_secrets.h"
#include "framework/schema.h"
#include "framework/value.h"

namespace framework {

// Hands every known string inside the sensitive attributes of `object` (the
// elements of a list or set, the values of a map) and inside the sensitive
// attributes of its nested blocks to `visit`, until it answers false; false
// then. Numbers and booleans are left out: they cannot be told from other
// numbers in a line. A map of strings kept in its encoded form is read from
// its bytes, without building its entries.
bool VisitSensitiveStrings(const Schema& schema, const Value& object,
                           const base::SecretVisitor& visit);

// The same strings of `values` as a source for a base::SecretScope, which
// walks them only when a line is masked; it holds the schema and the values
// (a pointer each) for as long as the scope lives.
base::SecretSource SensitiveStringsOf(std::shared_ptr<const Schema> schema,
                                      std::initializer_list<Value> values);

}  // namespace framework
