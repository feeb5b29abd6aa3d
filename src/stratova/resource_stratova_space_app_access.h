// The space app access resource `stratova_space_app_access`: the space
// permissions of one member of a private space, all taken away on delete.
#pragma once

#include "framework/resource.h"

namespace stratova {

framework::Resource resourceStratovaSpaceAppAccess();

}  // namespace stratova
