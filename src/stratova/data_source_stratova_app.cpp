// The app data source: reports an existing app through the app resource's
// retrieval and attribute writers. Its ID is the moment of the read.
#include "stratova/data_source_stratova_app.h"

#include <chrono>

#include "base/format.h"
#include "framework/resource_data.h"
#include "framework/schema.h"
#include "stratova/config.h"
#include "stratova/helper.h"
#include "stratova/resource_stratova_app.h"

namespace stratova {
namespace {

using framework::Attribute;
using framework::ResourceData;
using framework::Schema;

// Nested block `organization`: the owning team.
Schema organizationSchema() {
  return Schema{
      {"name", Attribute::String().Computed()},
      {"locked", Attribute::Bool().Computed()},
      {"personal", Attribute::Bool().Computed()},
  };
}

Schema appDataSourceSchema() {
  return Schema{
      {"name", Attribute::String().Required()},
      {"space", Attribute::String().Computed()},
      {"region", Attribute::String().Computed()},
      {"stack", Attribute::String().Computed()},
      {"internal_routing", Attribute::Bool().Computed()},
      {"buildpacks", Attribute::List(Attribute::String()).Computed()},
      {"config_vars", Attribute::Map(Attribute::String().Sensitive()).Computed().Sensitive()},
      {"git_url", Attribute::String().Computed()},
      {"web_url", Attribute::String().Computed()},
      {"acm", Attribute::Bool().Computed()},
      {"stratova_hostname", Attribute::String().Computed()},
      {"organization", Attribute::ListOf(organizationSchema()).Computed()},
  };
}

base::Error dataSourceStratovaAppRead(ResourceData& d, const Config& config) {
  auto app = resourceStratovaAppRetrieve(d.GetString("name"), /*organization=*/true, *config.Api);
  if (!app.ok()) return app.error();

  // Nothing of the platform's identifies one read: every read is a new one.
  d.SetId(base::FormatUTCTime(std::chrono::system_clock::now()));

  // An app without a team reads back one element with an empty name.
  if (app->Organization) {
    if (auto err = setOrganizationDetails(d, *app)) return err;
  }
  if (auto err = setAppDetails(d, *app)) return err;
  (void)d.Set("buildpacks", app->Buildpacks);
  (void)d.Set("config_vars", app->Vars);
  return base::Error();
}

}  // namespace

framework::DataSource dataSourceStratovaApp() {
  framework::DataSource ds;
  ds.schema = appDataSourceSchema();
  ds.read = withConfig(dataSourceStratovaAppRead);
  return ds;
}

}  // namespace stratova
