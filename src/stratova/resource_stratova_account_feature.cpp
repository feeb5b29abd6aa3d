// The resource never creates or destroys a platform object: every account has
// every feature, and the resource only sets the feature's enabled flag. Its
// ID is "<account e-mail>:<feature name>"; an import keeps the ID it was
// given, whatever e-mail it names.
#include "stratova/resource_stratova_account_feature.h"

#include <string>

#include "base/format.h"
#include "base/log.h"
#include "framework/resource_data.h"
#include "framework/schema.h"
#include "stratova/config.h"
#include "stratova/helper.h"
#include "stratova/resource_declaration.h"

namespace stratova {
namespace {

using framework::Attribute;
using framework::ResourceData;
using framework::Schema;

Schema accountFeatureSchema() {
  return Schema{
      {"name", Attribute::String().Required().ForcesReplacement().Description(
                   "The name of the account feature. Changing it replaces the resource.")},
      {"enabled", Attribute::Bool().Required().Description(
                      "Whether the feature is switched on; a change is applied in place.")},
      {"description",
       Attribute::String().Computed().Description("The platform's description of the feature.")},
      {"state", Attribute::String().Computed().Description(
                    "The feature's state as the platform reports it.")},
  };
}

// ---- Shared steps

// The configured `name`; "" when unset.
std::string getAccountFeatureName(const ResourceData& d) { return d.GetString("name"); }

base::Result<apiclient::Account> getAccount(const Config& config) {
  return config.Api->AccountInfo();
}

base::Result<apiclient::AccountFeature> updateAccountFeature(bool enabled, const ResourceData& d,
                                                             const Config& config) {
  base::Log("[DEBUG] Updating Stratova Account Feature...");
  const apiclient::AccountFeatureUpdateOpts opts{.Enabled = enabled};
  auto feature = config.Api->AccountFeatureUpdate(getAccountFeatureName(d), opts);
  if (!feature.ok()) {
    const std::string shown = base::FormatRecord({{"Enabled", opts.Enabled ? "true" : "false"}});
    return base::Error::Wrap(
        "Error enabling/disabling feature: " + feature.error().message() + " opts " + shown,
        feature.error());
  }
  return feature;
}

base::Error resourceStratovaAccountFeatureRead(ResourceData& d, const Config& config);

// ---- Create and update

base::Error resourceStratovaAccountFeatureUpdate(ResourceData& d, const Config& config) {
  auto feature = updateAccountFeature(d.GetBool("enabled"), d, config);
  if (!feature.ok()) return feature.error();
  auto account = getAccount(config);
  if (!account.ok()) return account.error();

  d.SetId(buildCompositeID(account->Email, feature->Name));
  return resourceStratovaAccountFeatureRead(d, config);
}

// ---- Read

base::Error resourceStratovaAccountFeatureRead(ResourceData& d, const Config& config) {
  // A failure keeps the resource in state.
  auto feature = config.Api->AccountFeatureInfo(getAccountFeatureName(d));
  if (!feature.ok()) return feature.error();
  d.SetAllOrWarn({
      {"name", feature->Name},
      {"description", feature->Description},
      {"state", feature->State},
      {"enabled", feature->Enabled},
  });
  return {};
}

// ---- Delete

// Switches the feature off, whatever it was before the resource existed.
base::Error resourceStratovaAccountFeatureDelete(ResourceData& d, const Config& config) {
  auto feature = updateAccountFeature(false, d, config);
  return feature.ok() ? base::Error() : feature.error();
}

// ---- Import

// The e-mail before the colon is not compared with the account's.
base::Error resourceStratovaAccountFeatureImport(ResourceData& d, const Config& config) {
  auto parts = parseCompositeID(d.Id());
  if (!parts.ok()) return parts.error();
  if (auto err = d.Set("name", parts->second)) return err;
  return resourceStratovaAccountFeatureRead(d, config);
}

}  // namespace

framework::Resource resourceStratovaAccountFeature() {
  return makeResource({
      .schema = accountFeatureSchema(),
      .create = resourceStratovaAccountFeatureUpdate,
      .read = resourceStratovaAccountFeatureRead,
      .update = resourceStratovaAccountFeatureUpdate,
      .del = resourceStratovaAccountFeatureDelete,
      .importer = importWith(resourceStratovaAccountFeatureImport),
      .description = "Switches one feature of the platform account the provider is authenticated "
                     "as on or off; deleting the resource switches the feature off.",
      .import_note = "The import ID is the account's e-mail address and the feature's name joined "
                     "by a colon, as `user@example.com:feature-name`.",
  });
}

}  // namespace stratova
