// The space data source `stratova_space`: an existing private space looked
// up by name, with its NAT addresses and inbound ruleset sources.
#pragma once

#include "framework/resource.h"

namespace stratova {

framework::DataSource dataSourceStratovaSpace();

}  // namespace stratova
