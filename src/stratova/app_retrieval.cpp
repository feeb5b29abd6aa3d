#include "stratova/app_retrieval.h"

#include <functional>
#include <utility>

#include "base/concurrently.h"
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

}  // namespace

base::Error application::Update(heldAppAnswers held) {
  std::optional<base::Result<apiclient::App>> info;
  std::optional<base::Result<apiclient::TeamApp>> team;  // only for an app with a team
  std::optional<base::Result<std::vector<std::string>>> buildpacks;
  std::optional<base::Result<Value>> vars;

  // The app record, then the lock state once the record names a team.
  auto appAndLockState = [&] {
    if (held.Info) {
      info = std::move(*held.Info);
    } else {
      info = Client->AppInfo(Id);
    }
    if (!info->ok() || !(*info)->Organization) return;
    if (held.Team) {
      team = std::move(*held.Team);
    } else {
      team = Client->TeamAppInfo(Id);
    }
  };
  std::vector<std::function<void()>> lookups;
  const bool record_and_lock_held = held.Info && (!held.Info->Organization || held.Team);
  if (record_and_lock_held) {
    appAndLockState();
  } else {
    lookups.emplace_back(appAndLockState);
  }
  lookups.emplace_back([&] { buildpacks = retrieveBuildpacks(Id, *Client); });
  lookups.emplace_back([&] { vars = retrieveConfigVarMap(Id, *Client); });
  // The config vars on this thread: theirs is the answer that grows with
  // the app, so the others are seldom waited for.
  base::RunConcurrently(lookups, lookups.size() - 1);

  base::ErrorList errors;
  if (info->ok()) {
    App = fromPlatform(**info);
    if (team && team->ok()) {
      App->Locked = (*team)->Locked;
    } else if (team) {
      errors.Append(team->error());
    }
  } else {
    errors.Append(info->error());
  }
  if (buildpacks->ok()) {
    Buildpacks = std::move(**buildpacks);
  } else {
    errors.Append(buildpacks->error());
  }
  if (vars->ok()) {
    Vars = std::move(**vars);
  } else {
    errors.Append(vars->error());
  }
  return errors.ToError();
}

base::Result<application> resourceStratovaAppRetrieve(const std::string& id, bool organization,
                                                      const apiclient::Service& client,
                                                      heldAppAnswers held) {
  application app;
  app.Id = id;
  app.Client = &client;
  app.Organization = organization;
  if (auto err = app.Update(std::move(held)))
    return base::Error::WrapPrefix("Error retrieving app", err);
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
