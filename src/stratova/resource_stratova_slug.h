// The slug resource `stratova_slug`: an archive of an app's code registered
// with its process types, uploaded from a local file or one first downloaded
// from an HTTPS URL.
#pragma once

#include "framework/resource.h"

namespace stratova {

framework::Resource resourceStratovaSlug();

}  // namespace stratova
