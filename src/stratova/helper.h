// Small pieces every resource file shares: the composite identifier of
// resources whose platform identity has two parts, the getters of the common
// attributes "app", "app_id" and "email", what an attribute naming a platform
// object records once the object is read, the app existence check, and the
// post-create delay.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "apiclient/stratova.h"
#include "base/error.h"

namespace framework {
class ResourceData;
}

namespace stratova {

struct Config;

// "<first>:<second>"; nothing is escaped.
std::string buildCompositeID(std::string_view first, std::string_view second);

// Splits at the first colon only, so the second part keeps any further colons
// and either part may be empty. Without a colon: "error: Import composite ID
// requires two parts separated by colon, eg x:y".
base::Result<std::pair<std::string, std::string>> parseCompositeID(std::string_view id);

// The attribute "app", "app_id" or "email" when set and non-empty (logged at
// DEBUG), else "".
std::string getAppName(const framework::ResourceData& d);
std::string getAppId(const framework::ResourceData& d);
std::string getEmail(const framework::ResourceData& d);

// What an attribute that names a platform object (an app, a space) records
// when it holds `held` and the platform reports the object as `reported`: the
// object's name, except that `held` stays when it is the object's platform ID.
// Such attributes force replacement: the ID that a configuration gives, read
// back as the name, would replace the resource at every run.
std::string nameUnlessHeldID(std::string_view held, const apiclient::IDName& reported);

// The app record when AppInfo finds the app. Every failure (not only a missing
// app) is logged and reported as "[ERROR] Your app does not exist".
base::Result<apiclient::App> doesStratovaAppExist(std::string_view app_name_or_id,
                                                  const apiclient::Service& client);

// Sleeps `seconds` whole seconds on the Config's clock (a post-create delay:
// PostAppCreateDelay, PostSpaceCreateDelay, PostDomainCreateDelay). 0 or less
// sleeps nothing; a delay longer than the clock can sleep at once (about 292
// years) is slept in several parts, so every value keeps its meaning.
void sleepPostCreateDelay(const Config& config, int64_t seconds);

}  // namespace stratova
