// Planning: from the prior state and the configuration to the planned new
// value, with every attribute setting applied, and the attributes whose change
// forces replacement. The server's PlanResourceChange is this plus decoding,
// the no-change rule and the private data. Pure apart from the customize-diff
// hook (which may touch the file system); thread-safe.
#pragma once

#include <memory>
#include <vector>

#include "base/error.h"
#include "framework/diagnostics.h"
#include "framework/resource.h"
#include "framework/value.h"

namespace framework {

struct PlanResult {
  Value planned;   // a value of the schema's implied type
  bool changed = false;  // false: the planned value is equivalent to the prior state
  bool replace = false;  // the change forces replacement
  // The attributes whose change forces replacement, cut back to their last
  // attribute name, without duplicates; "id" added by the protocol's rule.
  std::vector<AttributePath> requires_replace;
};

// `schema` is the resource's schema in WithIdAttribute form; `prior` the stored
// state (null for a create); `config` the configuration. The result's planned
// value for an unchanged resource is `prior` itself.
//
// Per attribute, the planned value is the configured value (after its default
// and its state function, or the prior value when difference suppression
// declares them equal) when the configuration sets it; otherwise, for a computed
// attribute, the prior value (unknown on a create); otherwise null. A change of
// an attribute that forces replacement (or one the hook forces) makes the plan
// a create's plan: computed attributes the configuration leaves unset become
// unknown, nested ones too.
base::Result<PlanResult> PlanChange(const Resource& resource,
                                    const std::shared_ptr<const Schema>& schema, const Value& prior,
                                    const Value& config, const Meta& meta);

// Every attribute whose value is null and that has a default (fixed or
// computed) gets it, converted to the attribute's type; `nested` descends into
// nested blocks. Deprecated attributes get no default. A failure to compute a
// default is "error getting default for %q: %s"; one to convert it "error
// setting default for %q: %s".
struct DefaultsResult {
  Value value;
  base::Error getting_error;        // ends the caller's work
  std::vector<base::Error> setting_errors;
};
DefaultsResult ApplyDefaults(const Schema& schema, const Value& object, bool nested);

// The value as the host expects it: a nested block that is null becomes an
// empty list or set (the host has no null blocks), also inside nested blocks.
Value NormalizeForHost(const Schema& schema, const Value& object);

}  // namespace framework
