// The app resource `stratova_app`: a named application in a region, owned by
// the account or by a team, with its config vars, buildpacks and ACM switch.
#pragma once

#include "framework/resource.h"

namespace stratova {

framework::Resource resourceStratovaApp();

}  // namespace stratova
