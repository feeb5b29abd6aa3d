// The migrations of stored add-on and add-on attachment states from earlier
// schema versions, as the framework runs them for flat states whose stored
// version is below the resource's (2 for add-ons, 1 for attachments).
//
// Each function takes the state by value, changes it and returns it, or
// returns the error alone. An empty state (empty ID) or one without an
// attribute map is returned unchanged without any platform call.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "apiclient/stratova.h"
#include "base/error.h"
#include "framework/resource.h"

namespace stratova {

// The add-on's migration: a version-0 state gets the platform's identifier
// for its ID and then the config rewrite; a version-1 state the config
// rewrite. Other versions: "unexpected schema version: %d". `meta` carries
// the provider's Config; a lookup without one fails with "the provider is not
// configured".
base::Result<framework::InstanceState> resourceStratovaAddonMigrate(int version,
                                                                    framework::InstanceState state,
                                                                    const framework::Meta& meta);

// The attachment's migration: a version-0 state gets the platform's
// identifier for its addon_id. Other versions: "Unexpected schema version: %d".
base::Result<framework::InstanceState> resourceStratovaAddonAttachmentMigrateState(
    int version, framework::InstanceState state, const framework::Meta& meta);

// ID and "id" become the identifier that AddOnInfoByApp reports for the
// attribute "app" and the stored ID. Lookup failure: "error retrieving addon: %s".
base::Result<framework::InstanceState> migrateAddonIdsStateV0toV1(framework::InstanceState state,
                                                                  const apiclient::Service& client);

// config.# = N with config.I.K = V (I from 0 to N-1, in ascending order)
// becomes config.% and config.K = V, a later element winning over an earlier
// one with the same K. Nothing happens without config.# (or with it empty); a
// config.# that is no decimal integer fails with the parse error.
base::Result<framework::InstanceState> migrateAddonConfigFromListSetToSet(
    framework::InstanceState state);

// addon_id becomes the identifier that AddOnInfoByApp reports for the
// attributes "app_id" and "id". Lookup failure: "Error retrieving addon: %s".
base::Result<framework::InstanceState> migrateAddonAttachmentStateV0toV1(
    framework::InstanceState state, const apiclient::Service& client);

// For every key that contains `prefix`, the text after its first occurrence
// (up to the second occurrence, if there is one), in key order.
std::vector<std::string> getAttributeKeys(const std::map<std::string, std::string>& attributes,
                                          const std::string& prefix);

}  // namespace stratova
