// The peering accepter resource `stratova_space_peering_connection_accepter`:
// accepts a pending VPC peering connection into a private space, waits until
// it is active, and deletes the peering on destroy.
#pragma once

#include "framework/resource.h"

namespace stratova {

framework::Resource resourceStratovaSpacePeeringConnectionAccepter();

}  // namespace stratova
