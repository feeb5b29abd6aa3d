// The resource `stratova_formation`: the quantity and size of the dynos of
// one process type of one app.
#pragma once

#include "framework/resource.h"

namespace stratova {

framework::Resource resourceStratovaFormation();

}  // namespace stratova
