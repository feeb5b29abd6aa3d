// The build resource `stratova_build`: one build of an app's source on the
// platform, from a local directory or archive (uploaded to storage) or an
// HTTPS URL, waited for until it has succeeded.
#pragma once

#include "framework/resource.h"

namespace stratova {

framework::Resource resourceStratovaBuild();

}  // namespace stratova
