// The team data source `stratova_team`: a team looked up by name or
// identifier.
#pragma once

#include "framework/resource.h"

namespace stratova {

framework::DataSource dataSourceStratovaTeam();

}  // namespace stratova
