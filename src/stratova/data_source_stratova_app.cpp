// The app data source: reports an existing app through the app resource's
// retrieval and attribute writers. Its ID is the moment of the read.
#include "stratova/data_source_stratova_app.h"

#include "base/format.h"
#include "framework/resource_data.h"
#include "framework/schema.h"
#include "stratova/app_retrieval.h"
#include "stratova/config.h"
#include "stratova/resource_declaration.h"

namespace stratova {
namespace {

using framework::Attribute;
using framework::ResourceData;
using framework::Schema;

// ---- Schema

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

// ---- Read

base::Error dataSourceStratovaAppRead(ResourceData& d, const Config& config) {
  // 1. Always as a team app, so the team is always reported.
  auto app = resourceStratovaAppRetrieve(d.GetString("name"), /*organization=*/true, *config.Api);
  if (!app.ok()) return app.error();

  // 2. Nothing of the platform's identifies one read: every read is a new one.
  d.SetId(base::FormatUTCTime(config.clock().WallNow()));

  // 3. An app without a team reads back one element with an empty name.
  if (app->Organization) {
    if (auto err = setOrganizationDetails(d, *app)) return err;
  }
  // 4. The app's own attributes.
  if (auto err = setAppDetails(d, *app)) return err;
  // 5. Write errors are ignored.
  (void)d.SetAll({{"buildpacks", app->Buildpacks}, {"config_vars", app->Vars}});
  return base::Error();
}

}  // namespace

framework::DataSource dataSourceStratovaApp() {
  return makeDataSource({
      .schema = appDataSourceSchema(),
      .read = dataSourceStratovaAppRead,
  });
}

}  // namespace stratova
