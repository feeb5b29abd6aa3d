// The resource `stratova_app_webhook`: a subscription that makes the platform
// notify a URL about changes to chosen kinds of entities of one app.
#pragma once

#include "framework/resource.h"

namespace stratova {

framework::Resource resourceStratovaAppWebhook();

}  // namespace stratova
