// Renders plans and states the way a host shows them to its user: unknown
// values as "(known after apply)", sensitive attributes as "(sensitive value)".
#pragma once

#include <string>

#include "framework/value.h"
#include "support/host.h"

namespace demo {

// One line per attribute that the plan sets or changes, prefixed "+" (create),
// "~" (update) or "-/+" (replacement forced by this attribute).
std::string RenderPlan(const testsupport::HostBlock& block, const framework::Value& prior,
                       const framework::Value& planned,
                       const std::vector<std::string>& replaced_by);

// Every non-null attribute of a state.
std::string RenderState(const testsupport::HostBlock& block, const framework::Value& state);

}  // namespace demo
