// The resource `stratova_domain`: a custom hostname attached to an app, with
// the DNS target the platform assigns to it.
#pragma once

#include "framework/resource.h"

namespace stratova {

framework::Resource resourceStratovaDomain();

}  // namespace stratova
