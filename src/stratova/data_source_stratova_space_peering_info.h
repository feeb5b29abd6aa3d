// The peering info data source `stratova_space_peering_info`: what a peer
// needs to request a peering with a private space.
#pragma once

#include "framework/resource.h"

namespace stratova {

framework::DataSource dataSourceStratovaSpacePeeringInfo();

}  // namespace stratova
