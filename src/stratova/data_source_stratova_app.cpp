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
      {"name",
       Attribute::String().Computed().Description("The name of the team that owns the app.")},
      {"locked", Attribute::Bool().Computed().Description("Whether the team app is locked.")},
      {"personal", Attribute::Bool().Computed().Description("Whether the app is a personal one.")},
  };
}

Schema appDataSourceSchema() {
  return Schema{
      {"name",
       Attribute::String().Required().Description("The name or identifier of the app to look up.")},
      {"space", Attribute::String().Computed().Description(
                    "The name of the private space the app runs in, if any.")},
      {"region", Attribute::String().Computed().Description("The region the app runs in.")},
      {"stack",
       Attribute::String().Computed().Description("The stack the app builds and runs on.")},
      {"internal_routing", Attribute::Bool().Computed().Description(
                               "Whether the app is reachable only from inside its private space.")},
      {"buildpacks", Attribute::List(Attribute::String())
                         .Computed()
                         .Description("The app's buildpacks, in order.")},
      {"config_vars", Attribute::Map(Attribute::String().Sensitive())
                          .Computed()
                          .Sensitive()
                          .Description("Every config var of the app, with its value hidden.")},
      {"git_url", Attribute::String().Computed().Description(
                      "The URL of the app's git repository on the platform.")},
      {"web_url", Attribute::String().Computed().Description("The URL the app is served at.")},
      {"acm", Attribute::Bool().Computed().Description("Whether the app's ACM feature is on.")},
      {"stratova_hostname",
       Attribute::String().Computed().Description("The app's default host name on the platform.")},
      {"organization", Attribute::ListOf(organizationSchema())
                           .Computed()
                           .Description("The team that owns the app, when it is a team app.")},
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
  // 5. A failed write is logged and does not fail the read.
  d.SetAllOrWarn({{"buildpacks", app->Buildpacks}, {"config_vars", app->Vars}});
  return {};
}

}  // namespace

framework::DataSource dataSourceStratovaApp() {
  return makeDataSource({
      .schema = appDataSourceSchema(),
      .read = dataSourceStratovaAppRead,
      .description = "Looks an existing app up by name or identifier and reports its attributes, "
                     "its buildpacks and all of its config vars.",
  });
}

}  // namespace stratova
