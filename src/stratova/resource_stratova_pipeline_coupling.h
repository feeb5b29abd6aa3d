// The pipeline coupling resource `stratova_pipeline_coupling`: one app placed
// into one pipeline at one stage; every change makes a new coupling.
#pragma once

#include "framework/resource.h"

namespace stratova {

framework::Resource resourceStratovaPipelineCoupling();

}  // namespace stratova
