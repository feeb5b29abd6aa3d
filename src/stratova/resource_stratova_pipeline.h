// The pipeline resource `stratova_pipeline`: a named group of apps, renamed in
// place.
#pragma once

#include "framework/resource.h"

namespace stratova {

framework::Resource resourceStratovaPipeline();

}  // namespace stratova
