// An app's buildpacks: an ordered list that the platform replaces as a whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "apiclient/stratova.h"
#include "base/error.h"

namespace stratova {

// The "buildpack"."name" of every installation, in the platform's order (not
// sorted by ordinal). The platform's error unchanged.
base::Result<std::vector<std::string>> retrieveBuildpacks(std::string_view app,
                                                          const apiclient::Service& client);

// Replaces the app's buildpacks with `buildpacks` (an empty list removes them
// all). Error: "Error updating buildpacks: %s".
base::Error updateBuildpacks(std::string_view app, const apiclient::Service& client,
                             const std::vector<std::string>& buildpacks);

}  // namespace stratova
