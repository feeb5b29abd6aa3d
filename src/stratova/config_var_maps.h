// The two variable maps, plain `vars` and sensitive `sensitive_vars`, that
// `stratova_config` keeps in state and `stratova_app_config_association`
// writes into an app: reading them from the handle, their duplicate check,
// merging them, and writing a change of them into an app.
//
// An absent map (not set, or empty) is an empty VarMap here: it has no names
// and contributes nothing. No function writes a variable's value to the log.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "apiclient/stratova.h"
#include "base/clock.h"
#include "base/error.h"
#include "stratova/app_config_vars.h"

namespace framework {
class ResourceData;
}

namespace stratova {

// Fails with "[ERROR] Detected duplicate config vars: [A B]" when a name of
// `sensitive` is also a name of `plain`.
base::Error duplicateChecker(const VarMap& plain, const VarMap& sensitive);

// `vars` / `sensitive_vars` when set and not empty.
VarMap getVars(const framework::ResourceData& d);
VarMap getSensitiveVars(const framework::ResourceData& d);

// The old and new value of the map `key` when it changed; two empty maps
// when it did not.
std::pair<VarMap, VarMap> getVarDiff(const framework::ResourceData& d, const std::string& key);

// The entries of `first`, then those of `second` (which win on a shared name).
VarMap mergeVars(VarMap first, VarMap second);

// As updateConfigVars: old names sent as null, then the new names with their
// values (also when empty), then the wait for the app's newest release.
// Errors: "error updating config vars: %s", the release list's error
// unchanged, "no release found", "error waiting for new release (%s) to
// succeed: %s". The wait runs on `clock`.
base::Error updateVars(std::string_view app, const apiclient::Service& client, VarMap old_vars,
                       VarMap new_vars, base::Clock& clock);

}  // namespace stratova
