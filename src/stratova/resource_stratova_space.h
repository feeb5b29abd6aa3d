// The private space resource `stratova_space`: an isolated network of a team,
// waited for until allocated; renamed in place; its inbound ruleset written
// through the deprecated `trusted_ip_ranges`.
#pragma once

#include "framework/resource.h"

namespace stratova {

framework::Resource resourceStratovaSpace();

}  // namespace stratova
