#include "stratova/app_retrieval.h"

#include "base/error_list.h"
#include "framework/resource_data.h"
#include "stratova/app_buildpacks.h"
#include "stratova/app_config_vars.h"

namespace stratova {
namespace {

using framework::Record;
using framework::ResourceData;
using framework::Value;

stratovaApplication fromPlatform(const apiclient::App& app) {
  stratovaApplication a;
  a.Name = app.Name;
  a.Region = app.Region.Name;
  a.Stack = app.BuildStack.Name;
  a.GitURL = app.GitURL;
  a.WebURL = app.WebURL;
  a.Acm = app.Acm;
  a.ID = app.ID;
  if (app.InternalRouting) a.InternalRouting = *app.InternalRouting;
  if (app.Space) a.Space = app.Space->Name;
  if (app.Organization) a.OrganizationName = app.Organization->Name;
  return a;
}

base::Error retrieveOrgLockState(application& app) {
  auto team_app = app.Client->TeamAppInfo(app.Id);
  if (!team_app.ok()) return team_app.error();
  app.App->Locked = team_app->Locked;
  return {};
}

}  // namespace

base::Error application::Update() {
  base::ErrorList errors;

  auto info = Client->AppInfo(Id);
  if (info.ok()) {
    App = fromPlatform(*info);
    if (info->Organization) errors.Append(retrieveOrgLockState(*this));
  } else {
    errors.Append(info.error());
  }

  if (auto buildpacks = retrieveBuildpacks(Id, *Client); buildpacks.ok()) {
    Buildpacks = std::move(*buildpacks);
  } else {
    errors.Append(buildpacks.error());
  }

  if (auto vars = retrieveConfigVarMap(Id, *Client); vars.ok()) {
    Vars = std::move(*vars);
  } else {
    errors.Append(vars.error());
  }
  return errors.ToError();
}

base::Result<application> resourceStratovaAppRetrieve(const std::string& id, bool organization,
                                                      const apiclient::Service& client) {
  application app;
  app.Id = id;
  app.Client = &client;
  app.Organization = organization;
  if (auto err = app.Update()) return base::Error::WrapPrefix("Error retrieving app", err);
  return app;
}

base::Error setOrganizationDetails(ResourceData& d, const application& app, bool personal) {
  const stratovaApplication& a = *app.App;
  return d.SetAll({
      {"space", a.Space},
      {"organization", std::vector<Record>{{
                           {"name", Value::String(a.OrganizationName)},
                           {"locked", Value::Bool(a.Locked)},
                           {"personal", Value::Bool(personal)},
                       }}},
  });
}

base::Error setAppDetails(ResourceData& d, const application& app) {
  const stratovaApplication& a = *app.App;
  // The data source has no uuid: that write fails there and is ignored.
  return d.SetAll({
      {"name", a.Name},
      {"stack", a.Stack},
      {"internal_routing", a.InternalRouting},
      {"region", a.Region},
      {"git_url", a.GitURL},
      {"web_url", a.WebURL},
      {"acm", a.Acm},
      {"uuid", a.ID},
      {"stratova_hostname", a.Name + "." + kDefaultAppDomain},
  });
}

bool isOrganizationApp(const ResourceData& d) {
  const Value organization = d.Get("organization");
  return organization.Length() > 0 && !organization.Elements().front().IsNull();
}

}  // namespace stratova
