// The VPN connection resource `stratova_space_vpn_connection`: an IKE VPN
// from a private space to a gateway, waited for until active, with its
// tunnels and their pre-shared keys.
#pragma once

#include "framework/resource.h"

namespace stratova {

framework::Resource resourceStratovaSpaceVPNConnection();

}  // namespace stratova
