// The add-on data source: an existing add-on looked up by its name, reported
// with its full plan name; its ID is the add-on's identifier.
#include "stratova/data_source_stratova_addon.h"

#include "framework/resource_data.h"
#include "framework/schema.h"
#include "stratova/addon_retrieve.h"
#include "stratova/config.h"
#include "stratova/resource_declaration.h"

namespace stratova {
namespace {

using framework::Attribute;
using framework::ResourceData;
using framework::Schema;

// Only `name` comes from the configuration. The computed attributes are filled by the read, so a
// key renamed here must be renamed where it is written too.
Schema addonDataSourceSchema() {
  return Schema{
      {"name",
       Attribute::String().Required().Description("The add-on's name (or identifier) to look up.")},
      {"id", Attribute::String().Computed().Description("The add-on's platform identifier.")},
      {"app",
       Attribute::String().Computed().Description("The name of the app that owns the add-on.")},
      {"plan", Attribute::String().Computed().Description("The add-on's plan, as `service:plan`.")},
      {"provider_id", Attribute::String().Computed().Description(
                          "The identifier that the add-on service itself gave the add-on.")},
      {"config_vars", Attribute::List(Attribute::String())
                          .Computed()
                          .Description("The names of the config vars the add-on sets on its app.")},
  };
}

base::Error dataSourceStratovaAddonRead(ResourceData& d, const Config& config) {
  auto addon = resourceStratovaAddonRetrieve(d.GetString("name"), *config.Api);
  if (!addon.ok()) return addon.error();
  d.SetId(addon->ID);
  (void)setAddonDetails(d, *addon, addon->App.Name, addon->Plan.Name);
  return {};
}

}  // namespace

// Ties the schema to the read function, both of which are private to this source file.
framework::DataSource dataSourceStratovaAddon() {
  return makeDataSource({
      .schema = addonDataSourceSchema(),
      .read = dataSourceStratovaAddonRead,
      .description = "Looks an add-on up by its name and reports its app, plan and config vars.",
  });
}

}  // namespace stratova
