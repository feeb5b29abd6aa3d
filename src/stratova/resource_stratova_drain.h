// The resource `stratova_drain`: a log drain that forwards an app's log
// stream to a URL, with the token the platform assigns to it.
#pragma once

#include "framework/resource.h"

namespace stratova {

framework::Resource resourceStratovaDrain();

}  // namespace stratova
