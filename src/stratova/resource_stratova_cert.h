// The resource `stratova_cert`: an SSL certificate chain and its private key
// installed on an app as an SSL endpoint, replaced in place when they change.
#pragma once

#include "framework/resource.h"

namespace stratova {

framework::Resource resourceStratovaCert();

}  // namespace stratova
