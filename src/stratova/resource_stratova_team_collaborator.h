// The team collaborator resource `stratova_team_collaborator`: a user's access
// to a team app with an explicit set of app permissions, changed in place.
#pragma once

#include "framework/resource.h"

namespace stratova {

framework::Resource resourceStratovaTeamCollaborator();

}  // namespace stratova
