// The inbound ruleset resource `stratova_space_inbound_ruleset`: replaces
// the whole inbound ruleset of a private space; delete opens the space to
// every source again.
#pragma once

#include "framework/resource.h"

namespace stratova {

framework::Resource resourceStratovaSpaceInboundRuleset();

}  // namespace stratova
