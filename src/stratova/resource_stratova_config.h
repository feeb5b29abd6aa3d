// The resource `stratova_config`: two maps of variables, plain and
// sensitive, kept in the host's state only, for other resources to use.
#pragma once

#include "framework/resource.h"

namespace stratova {

framework::Resource resourceStratovaConfig();

}  // namespace stratova
