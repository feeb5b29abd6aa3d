// The add-on data source `stratova_addon`.
#pragma once

#include "framework/resource.h"

namespace stratova {

// The definition registered as the data source `stratova_addon`.
framework::DataSource dataSourceStratovaAddon();

}  // namespace stratova
