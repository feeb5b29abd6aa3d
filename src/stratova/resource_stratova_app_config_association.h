// The resource `stratova_app_config_association`: a set of plain and
// sensitive variables written into one app's config vars and kept in step
// with it; deleting the association removes exactly those variables.
#pragma once

#include "framework/resource.h"

namespace stratova {

framework::Resource resourceStratovaAppConfigAssociation();

}  // namespace stratova
