// The secrets an operation handles: the strings inside the sensitive
// attributes of its values, so the logger can mask them wherever they turn up
// (base/masked_secrets.h).
#pragma once

#include <string>
#include <vector>

#include "framework/schema.h"
#include "framework/value.h"

namespace framework {

// Every known string inside the sensitive attributes of `object` (the
// elements of a list or set, the values of a map) and inside the sensitive
// attributes of its nested blocks, appended to `out`. Numbers and booleans
// are left out: they cannot be told from other numbers in a line.
void AppendSensitiveStrings(const Schema& schema, const Value& object,
                            std::vector<std::string>* out);

}  // namespace framework
