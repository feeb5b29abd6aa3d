// The add-on resource `stratova_addon`.
#pragma once

#include "framework/resource.h"

namespace stratova {

// The definition registered as `stratova_addon` (schema version 2).
framework::Resource resourceStratovaAddon();

}  // namespace stratova
