// Small pieces every resource file shares: the composite identifier of
// resources whose platform identity has two parts, the getters of the common
// attributes "app", "app_id" and "email", the app existence check, and the
// adapters that hand each operation the provider's Config.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apiclient/stratova.h"
#include "base/error.h"
#include "framework/resource.h"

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

// The app record when AppInfo finds the app. Every failure (not only a missing
// app) is logged and reported as "[ERROR] Your app does not exist".
base::Result<apiclient::App> doesStratovaAppExist(std::string_view app_name_or_id,
                                                  const apiclient::Service& client);

// ---- Operations as the resource files write them: with the Config.
// The adapters turn them into the framework's operation types; a provider
// that was never configured (the host always configures first) fails with
// "the provider is not configured".

using ConfiguredOperation = base::Error (*)(framework::ResourceData& d, const Config& config);
using ConfiguredExists = base::Result<bool> (*)(framework::ResourceData& d, const Config& config);
using ConfiguredImport = base::Result<std::vector<std::shared_ptr<framework::ResourceData>>> (*)(
    std::shared_ptr<framework::ResourceData> d, const Config& config);

framework::OperationFunc withConfig(ConfiguredOperation op);
framework::ExistsFunc withConfig(ConfiguredExists op);
framework::ImportFunc withConfig(ConfiguredImport op);

}  // namespace stratova
