/*
 * Looks up add-ons so that both kinds of lookup fail with the same prefix, and copies a fetched
 * add-on into resource data. A successful answer is handed on unchanged.
 */
#include "stratova/addon_retrieve.h"

#include "framework/resource_data.h"

namespace stratova {

base::Result<apiclient::AddOn> resourceStratovaAddonRetrieve(std::string_view id,
                                                             const apiclient::Service& client) {
  auto addon = client.AddOnInfo(id);
  if (!addon.ok()) return base::Error::WrapPrefix("Error retrieving addon", addon.error());
  return addon;
}

base::Result<apiclient::AddOn> resourceStratovaAddonRetrieveByApp(
    std::string_view app, std::string_view id, const apiclient::Service& client) {
  auto addon = client.AddOnInfoByApp(app, id);
  if (!addon.ok()) return base::Error::WrapPrefix("Error retrieving addon", addon.error());
  return addon;
}

base::Error setAddonDetails(framework::ResourceData& d, const apiclient::AddOn& addon,
                            const std::string& app, const std::string& plan) {
  // The name, provider and config vars come from the platform's answer, while app and plan are the
  // caller's own text, even where the answer holds something different.
  return d.SetAll({{"name", addon.Name},
                   {"app", app},
                   {"plan", plan},
                   {"provider_id", addon.ProviderID},
                   {"config_vars", addon.ConfigVars}});
}

}  // namespace stratova
