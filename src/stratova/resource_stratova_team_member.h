// The team member resource `stratova_team_member`: a user's membership of a
// team with a role and the federated flag, both changed in place.
#pragma once

#include "framework/resource.h"

namespace stratova {

framework::Resource resourceStratovaTeamMember();

}  // namespace stratova
