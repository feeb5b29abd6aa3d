// Every app has every platform feature, so the resource only sets a feature's
// "enabled" flag. Its ID is "<app>:<feature>": after a create the feature's
// platform identifier, after an import whatever the import named (the name or
// the identifier; the platform answers to both).
#include "stratova/resource_stratova_app_feature.h"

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
using framework::Value;

Schema appFeatureSchema() {
  return Schema{
      {"app", Attribute::String().Required().ForcesReplacement().Description(
                  "The name or identifier of the app. Changing it replaces the resource.")},
      {"name", Attribute::String().Required().ForcesReplacement().Description(
                   "The name of the app feature. Changing it replaces the resource.")},
      {"enabled",
       Attribute::Bool()
           .Optional()
           .WithDefault(Value::Bool(true))
           .Description(
               "Whether the feature is switched on (default true); a change is applied in place.")},
  };
}

base::Error resourceStratovaAppFeatureRead(ResourceData& d, const Config& config);

// ---- Create

base::Error resourceStratovaAppFeatureCreate(ResourceData& d, const Config& config) {
  const std::string app = d.GetString("app");
  const std::string name = d.GetString("name");
  const apiclient::AppFeatureUpdateOpts opts{.Enabled = d.GetBool("enabled")};
  base::Logf("[DEBUG] Feature set configuration: {}, {}", base::Quote(name),
             "apiclient.AppFeatureUpdateOpts" +
                 base::FormatRecord({{"Enabled", opts.Enabled ? "true" : "false"}}));

  auto feature = config.Api->AppFeatureUpdate(app, name, opts);
  if (!feature.ok()) return feature.error();

  d.SetId(buildCompositeID(app, feature->ID));
  return resourceStratovaAppFeatureRead(d, config);
}

// ---- Read

base::Error resourceStratovaAppFeatureRead(ResourceData& d, const Config& config) {
  auto parts = parseCompositeID(d.Id());
  if (!parts.ok()) return parts.error();
  const auto& [app, feature_identity] = *parts;

  // A failure leaves the state as it was: the resource is not dropped, also
  // when the feature or the app is gone.
  auto feature = config.Api->AppFeatureInfo(app, feature_identity);
  if (!feature.ok()) return feature.error();

  d.SetAllOrWarn({{"app", app}, {"name", feature->Name}, {"enabled", feature->Enabled}});
  return {};
}

// ---- Update

base::Error resourceStratovaAppFeatureUpdate(ResourceData& d, const Config& config) {
  if (d.HasChange("enabled")) return resourceStratovaAppFeatureCreate(d, config);
  return resourceStratovaAppFeatureRead(d, config);
}

// ---- Delete

base::Error resourceStratovaAppFeatureDelete(ResourceData& d, const Config& config) {
  auto parts = parseCompositeID(d.Id());
  if (!parts.ok()) return parts.error();
  const auto& [app, feature_identity] = *parts;

  base::Logf("[INFO] Deleting app feature {} ({}) for app {}", d.GetString("name"),
             feature_identity, app);
  const apiclient::AppFeatureUpdateOpts opts{.Enabled = false};
  if (auto switched = config.Api->AppFeatureUpdate(app, feature_identity, opts); !switched.ok()) {
    return switched.error();
  }
  d.SetId("");
  return {};
}

// ---- Import

// The import ID stays the resource ID as it was given.
base::Error resourceStratovaAppFeatureImport(ResourceData& d, const Config& config) {
  return resourceStratovaAppFeatureRead(d, config);
}

}  // namespace

framework::Resource resourceStratovaAppFeature() {
  return makeResource({
      .schema = appFeatureSchema(),
      .create = resourceStratovaAppFeatureCreate,
      .read = resourceStratovaAppFeatureRead,
      .update = resourceStratovaAppFeatureUpdate,
      .del = resourceStratovaAppFeatureDelete,
      .importer = importWith(resourceStratovaAppFeatureImport),
      .description = "Switches one named platform feature of an app on or off; deleting the "
                     "resource switches the feature off.",
      .import_note = "The import ID is the app's name or identifier and the feature's name or "
                     "identifier joined by a colon, as `my-app:feature-name`.",
  });
}

}  // namespace stratova
