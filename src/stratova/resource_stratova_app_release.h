// The resource `stratova_app_release`: a release of an app made from an
// existing slug, recorded once the platform reports it succeeded. Releases
// cannot be changed or deleted on the platform.
#pragma once

#include "framework/resource.h"

namespace stratova {

framework::Resource resourceStratovaAppRelease();

}  // namespace stratova
