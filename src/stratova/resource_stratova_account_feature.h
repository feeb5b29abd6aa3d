// The account feature resource `stratova_account_feature`: switches one
// feature of the configured account on or off; removing it switches it off.
#pragma once

#include "framework/resource.h"

namespace stratova {

framework::Resource resourceStratovaAccountFeature();

}  // namespace stratova
