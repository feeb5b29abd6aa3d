// The add-on attachment resource `stratova_addon_attachment`.
#pragma once

#include "framework/resource.h"

namespace stratova {

// The definition registered as `stratova_addon_attachment` (schema version 1).
framework::Resource resourceStratovaAddonAttachment();

}  // namespace stratova
