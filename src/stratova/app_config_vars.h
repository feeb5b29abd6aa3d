// An app's config vars and the release every change of them cuts: reading
// and writing the variables, waiting until the new release has succeeded,
// and the duplicate check between the app resource's plain and sensitive
// maps. Only checkIfDupeConfigVars looks at a resource data handle; the
// callers decide what to send and when.
//
// No function here writes a config var value to the log.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apiclient/stratova.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/sorted_map.h"
#include "framework/schema.h"
#include "framework/value.h"
#include "framework/waiter.h"

namespace framework {
class ResourceData;
}

namespace stratova {

// Config var name to value, in name order.
using VarMap = base::SortedMap<std::string>;

// Config var names and values as views into maps (state values or VarMaps)
// the caller keeps alive, in name order: what an update is made of, with no
// copy of variables that can run into the hundreds of thousands.
using VarViews = std::vector<std::pair<std::string_view, std::string_view>>;
VarViews viewsOf(const VarMap& vars);

// Every config var of the app whose value is a string (null values are left
// out). The platform's error unchanged.
base::Result<VarMap> retrieveConfigVars(std::string_view app, const apiclient::Service& client);

// The same as a state's map of strings, built as the answer is read.
base::Result<framework::Value> retrieveConfigVarMap(std::string_view app,
                                                    const apiclient::Service& client);

// The update object: every old name as null (removed), then every new name
// with its value, so a name in both is sent with its new value.
apiclient::ConfigVarChanges configVarUpdate(const VarViews& old_vars, const VarViews& new_vars);

// Sends configVarUpdate(old, new), also when it is empty, then waits for the
// app's newest release to succeed. Errors: "Error updating config vars: %s",
// the release list's error unchanged, "no release found", "Error waiting for
// new release (%s) to succeed: %s". A failure after the update leaves the
// variables changed on the platform. The wait runs on `clock`. The update's
// answer (every variable again) is only checked, not kept.
base::Error updateConfigVars(std::string_view app, const apiclient::Service& client,
                             VarViews old_vars, VarViews new_vars, base::Clock& clock);

// The entries of `first`, then those of `second` (which win on a shared name).
VarMap combineVars(VarMap first, VarMap second);
VarViews combineVars(VarViews first, VarViews second);

// "[ERROR] Detected duplicate config vars: [A B]", the names in the order given.
base::Error duplicateConfigVarsError(const std::vector<std::string>& names);

// Fails with "[ERROR] Detected duplicate config vars: [A B]" when a name is in
// both `config_vars` and `sensitive_config_vars` of an app resource.
base::Error checkIfDupeConfigVars(const framework::ResourceData& d);

// The same refusal when an app's configuration is validated, before any plan:
// a change that replaces the app would otherwise destroy it before the create
// refused the duplicate. A name counts once both maps are known, also while
// its values are not (only a null entry names nothing); a map not known yet
// is left to the check at create and update.
framework::ValidationResult validateNoDupeConfigVars(const framework::Value& config);

// ---- Releases.

// The app's newest release (the Range "version ..; max=1,order=desc"): the
// list call's error unchanged, or "no release found".
base::Result<apiclient::Release> newestRelease(std::string_view app,
                                               const apiclient::Service& client);

// A refresh function for the state-change waiter: ReleaseInfo, reporting the
// release and its "status"; an error of the call ends the wait.
framework::StateRefreshFunc releaseStateRefreshFunc(const apiclient::Service& client,
                                                    std::string app, std::string release_id);

// Waits up to 20 minutes on `clock` for the release to go from "pending" to
// "succeeded"; the waiter's error as it is.
base::Error waitForReleaseToSucceed(std::string_view app, const apiclient::Service& client,
                                    const std::string& release_id, base::Clock& clock);

}  // namespace stratova
