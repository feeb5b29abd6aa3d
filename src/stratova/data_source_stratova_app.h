// The data source `stratova_app`: an existing app looked up by name or ID,
// with its buildpacks and every config var, managing nothing.
#pragma once

#include "framework/resource.h"

namespace stratova {

framework::DataSource dataSourceStratovaApp();

}  // namespace stratova
