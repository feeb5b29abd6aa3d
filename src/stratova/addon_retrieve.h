// The add-on lookups that the add-on resource, its provisioning wait and the
// add-on data source share, and the writer of the attributes they report.
#pragma once

#include <string>
#include <string_view>

#include "apiclient/stratova.h"
#include "base/error.h"

namespace framework {
class ResourceData;
}

namespace stratova {

// AddOnInfo for an add-on identifier or name; its failure as
// "Error retrieving addon: %s".
base::Result<apiclient::AddOn> resourceStratovaAddonRetrieve(std::string_view id,
                                                             const apiclient::Service& client);

// AddOnInfoByApp for the app and the add-on identifier; the same error.
base::Result<apiclient::AddOn> resourceStratovaAddonRetrieveByApp(std::string_view app,
                                                                  std::string_view id,
                                                                  const apiclient::Service& client);

// Writes `name`, `app` and `plan` (both as given), `provider_id` and
// `config_vars` in this order; returns only the error of the `config_vars`
// write.
base::Error setAddonDetails(framework::ResourceData& d, const apiclient::AddOn& addon,
                            const std::string& app, const std::string& plan);

}  // namespace stratova
