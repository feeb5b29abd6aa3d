// The resource `stratova_app_feature`: switches one named platform feature of
// an app on or off; deleting it switches the feature off.
#pragma once

#include "framework/resource.h"

namespace stratova {

framework::Resource resourceStratovaAppFeature();

}  // namespace stratova
