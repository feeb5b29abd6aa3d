// The app resource: a named application in a region, owned by the account (a
// personal app) or by a team (a team app, which alone may sit in a private
// space and use internal routing), with its config vars, buildpacks and the
// ACM switch. The resource ID is the app's name; a rename moves it.
#include "stratova/resource_stratova_app.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error_list.h"
#include "base/log.h"
#include "framework/resource_data.h"
#include "framework/schema.h"
#include "stratova/app_buildpacks.h"
#include "stratova/app_config_vars.h"
#include "stratova/config.h"
#include "stratova/helper.h"

namespace stratova {
namespace {

using framework::Attribute;
using framework::Record;
using framework::ResourceData;
using framework::Schema;
using framework::Value;

// Nested block `organization`: the owning team.
Schema organizationSchema() {
  return Schema{
      {"name", Attribute::String().Required()},
      {"locked", Attribute::Bool().Optional()},
      {"personal", Attribute::Bool().Optional()},
  };
}

Schema appSchema() {
  return Schema{
      {"name", Attribute::String().Required()},
      {"region", Attribute::String().Required().ForcesReplacement()},
      {"space", Attribute::String().Optional().ForcesReplacement()},
      {"stack", Attribute::String().Optional().Computed()},
      {"uuid", Attribute::String().Optional().Computed()},
      {"internal_routing", Attribute::Bool().Optional().Computed().ForcesReplacement()},
      {"buildpacks", Attribute::List(Attribute::String()).Optional()},
      {"config_vars", Attribute::Map(Attribute::String()).Optional().Computed()},
      {"sensitive_config_vars",
       Attribute::Map(Attribute::String().Sensitive()).Optional().Computed().Sensitive()},
      {"all_config_vars", Attribute::Map(Attribute::String().Sensitive()).Computed().Sensitive()},
      {"git_url", Attribute::String().Computed()},
      {"web_url", Attribute::String().Computed()},
      {"acm", Attribute::Bool().Optional()},
      {"stratova_hostname", Attribute::String().Computed()},
      {"organization", Attribute::ListOf(organizationSchema()).Optional().ForcesReplacement()},
  };
}

// ---- Shared steps

// The text attribute when set to a non-empty value.
std::optional<std::string> nonEmptyString(const ResourceData& d, const char* key) {
  auto [value, ok] = d.GetOk(key);
  if (!ok || value.AsString().empty()) return std::nullopt;
  return value.AsString();
}

// The map attribute when set and not empty; else an empty map.
VarMap setVars(const ResourceData& d, const char* key) {
  auto [value, ok] = d.GetOk(key);
  return ok ? value.AsStringMap() : VarMap{};
}

// The variables of `all` whose names the handle's map `key` manages; names the
// app no longer has are dropped, so the next plan sets them again.
VarMap managedVars(const ResourceData& d, const char* key, const VarMap& all) {
  VarMap managed;
  for (const auto& [name, unused] : setVars(d, key)) {
    if (auto it = all.find(name); it != all.end()) managed.emplace(name, it->second);
  }
  return managed;
}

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
  return base::Error();
}

base::Error updateAcm(const std::string& app, const apiclient::Service& client, bool enabled) {
  auto switched = enabled ? client.AppEnableACM(app) : client.AppDisableACM(app);
  return switched.ok() ? base::Error() : switched.error();
}

base::Error resourceStratovaAppRead(ResourceData& d, const Config& config);

// ---- Create

base::Error performAppPostCreateTasks(ResourceData& d, const Config& config) {
  const apiclient::Service& client = *config.Api;
  if (auto err = checkIfDupeConfigVars(d)) return err;

  // Also with no variables at all: the empty update is followed by the wait
  // for the app's newest release.
  const VarMap vars = combineVars(setVars(d, "config_vars"), setVars(d, "sensitive_config_vars"));
  if (auto err = updateConfigVars(d.Id(), client, {}, vars)) return err;

  if (auto [buildpacks, ok] = d.GetOk("buildpacks"); ok) {
    if (auto err = updateBuildpacks(d.Id(), client, buildpacks.AsStringList())) return err;
  }

  if (d.GetBool("acm")) {
    if (!isOrganizationApp(d)) {
      base::Log(
          "You ask me to enable ACM for a non-organization app. This will most likely fail, due "
          "to the Stratova constraints (the app has to be scaled to Standard-1X - state of "
          "28.01.2018)");
    }
    if (auto err = updateAcm(d.Id(), client, true)) return err;
  }
  return base::Error();
}

// Records the created app under its name, then finishes it.
base::Error finishAppCreate(ResourceData& d, const Config& config, const std::string& name) {
  d.SetId(name);
  base::Logf("[INFO] App ID: {}", d.Id());
  if (auto err = performAppPostCreateTasks(d, config)) return err;
  return resourceStratovaAppRead(d, config);
}

// A personal app: `space`, `internal_routing` and `organization` play no part.
base::Error resourceStratovaAppCreate(ResourceData& d, const Config& config) {
  apiclient::AppCreateOpts opts;
  opts.Name = nonEmptyString(d, "name");
  if (opts.Name) base::Logf("[DEBUG] App name: {}", *opts.Name);
  opts.Region = nonEmptyString(d, "region");
  if (opts.Region) base::Logf("[DEBUG] App region: {}", *opts.Region);
  opts.Stack = nonEmptyString(d, "stack");
  if (opts.Stack) base::Logf("[DEBUG] App stack: {}", *opts.Stack);

  base::Log("[DEBUG] Creating Stratova app...");
  auto app = config.Api->AppCreate(opts);
  if (!app.ok()) return app.error();
  return finishAppCreate(d, config, app->Name);
}

base::Error resourceStratovaOrgAppCreate(ResourceData& d, const Config& config) {
  if (d.Get("organization").Length() > 1) {
    return base::Error::New(
        "Error Creating Stratova App: Only 1 Stratova Organization is permitted");
  }
  apiclient::TeamAppCreateOpts opts;
  opts.Team = nonEmptyString(d, "organization.0.name");
  // Both are always sent, false when not configured.
  opts.Personal = d.GetBool("organization.0.personal");
  opts.Locked = d.GetBool("organization.0.locked");
  opts.Name = nonEmptyString(d, "name");
  opts.Region = nonEmptyString(d, "region");
  opts.Space = nonEmptyString(d, "space");
  opts.Stack = nonEmptyString(d, "stack");
  if (d.GetBool("internal_routing")) opts.InternalRouting = true;

  base::Log("[DEBUG] Creating Stratova app...");
  auto app = config.Api->TeamAppCreate(opts);
  if (!app.ok()) return app.error();
  return finishAppCreate(d, config, app->Name);
}

base::Error switchStratovaAppCreate(ResourceData& d, const Config& config) {
  base::Error err = isOrganizationApp(d) ? resourceStratovaOrgAppCreate(d, config)
                                         : resourceStratovaAppCreate(d, config);
  if (err) return err;
  // Gives the platform time to settle the new app before resources that
  // depend on it are created.
  if (config.PostAppCreateDelay > 0) {
    base::RealClock().SleepFor(std::chrono::seconds(config.PostAppCreateDelay));
  }
  return base::Error();
}

// ---- Read

base::Error resourceStratovaAppRead(ResourceData& d, const Config& config) {
  const bool buildpacks_managed = d.GetOk("buildpacks").second;
  const bool organization = isOrganizationApp(d);
  // What the platform does not keep, and so cannot report back: whether a
  // team app was created as personal, and the internal routing asked of a
  // personal app (which the platform ignores). Both force replacement, so
  // the values the state holds are kept; reading them back as false would
  // plan a destroy and re-create of the app at every run.
  const bool held_personal = d.GetBool("organization.0.personal");
  const bool held_internal_routing = d.GetBool("internal_routing");

  auto app = resourceStratovaAppRetrieve(d.Id(), organization, *config.Api);
  if (!app.ok()) return app.error();

  const VarMap config_vars = managedVars(d, "config_vars", app->Vars);
  const VarMap sensitive_config_vars = managedVars(d, "sensitive_config_vars", app->Vars);

  if (buildpacks_managed) {
    if (auto err = d.Set("buildpacks", app->Buildpacks)) return err;
  }
  // Never the values in these lines: they may be secrets.
  if (auto err = d.Set("config_vars", config_vars)) {
    base::Logf("[WARN] Error setting config vars: {}", err.message());
  }
  if (auto err = d.Set("sensitive_config_vars", sensitive_config_vars)) {
    base::Logf("[WARN] Error setting sensitive config vars: {}", err.message());
  }
  if (auto err = d.Set("all_config_vars", app->Vars)) {
    base::Logf("[WARN] Error setting all_config_vars: {}", err.message());
  }

  if (organization) {
    if (auto err = setOrganizationDetails(d, *app, held_personal)) return err;
  }
  base::Error err = setAppDetails(d, *app);
  if (!organization) (void)d.Set("internal_routing", held_internal_routing);
  return err;
}

// ---- Update

base::Error resourceStratovaAppUpdate(ResourceData& d, const Config& config) {
  const apiclient::Service& client = *config.Api;

  // Sent also when neither changed (an empty object).
  apiclient::AppUpdateOpts opts;
  if (d.HasChange("name")) opts.Name = d.GetString("name");
  if (d.HasChange("stack")) opts.BuildStack = d.GetString("stack");
  auto updated = client.AppUpdate(d.Id(), opts);
  if (!updated.ok()) return updated.error();
  // From here on the app answers to its new name, also if a later step fails.
  d.SetId(updated->Name);
  (void)d.Set("name", updated->Name);

  if (d.HasChange("buildpacks")) {
    if (auto err = updateBuildpacks(d.Id(), client, d.GetStringList("buildpacks"))) return err;
  }

  if (auto err = checkIfDupeConfigVars(d)) return err;
  VarMap old_vars, new_vars;
  for (const char* key : {"config_vars", "sensitive_config_vars"}) {
    if (!d.HasChange(key)) continue;
    auto [was, now] = d.GetChange(key);
    old_vars = combineVars(old_vars, was.AsStringMap());
    new_vars = combineVars(new_vars, now.AsStringMap());
  }
  if (auto err = updateConfigVars(d.Id(), client, old_vars, new_vars)) return err;

  if (d.HasChange("acm")) {
    if (auto err = updateAcm(d.Id(), client, d.GetBool("acm"))) return err;
  }
  return resourceStratovaAppRead(d, config);
}

// ---- Delete

base::Error resourceStratovaAppDelete(ResourceData& d, const Config& config) {
  base::Logf("[INFO] Deleting App: {}", d.Id());
  if (auto deleted = config.Api->AppDelete(d.Id()); !deleted.ok()) {
    return base::Error::WrapPrefix("Error deleting App", deleted.error());
  }
  d.SetId("");
  return base::Error();
}

// ---- Exists

base::Result<bool> resourceStratovaAppExists(ResourceData& d, const Config& config) {
  base::Error err;
  if (isOrganizationApp(d)) {
    err = config.Api->TeamAppInfo(d.Id()).error();
  } else {
    err = config.Api->AppInfo(d.Id()).error();
  }
  if (!err) return true;
  // Only the platform's word that the app is gone drops it from state; any
  // other failure fails the refresh.
  if (const auto* e = err.As<apiclient::Error>(); e != nullptr && e->ID == "not_found") {
    return false;
  }
  return err;
}

// ---- Import

base::Result<std::vector<std::shared_ptr<ResourceData>>> resourceStratovaAppImport(
    std::shared_ptr<ResourceData> d, const Config& config) {
  auto app = config.Api->AppInfo(d->Id());
  if (!app.ok()) return app.error();

  // The read that follows fills in the lock state.
  if (app->Organization) {
    const Record team = {{"name", Value::String(app->Organization->Name)}};
    if (auto err = d->Set("organization", std::vector<Record>{team})) return err;
  }
  d->SetId(app->Name);  // also when imported by UUID
  if (auto err = d->Set("acm", app->Acm)) return err;
  if (app->InternalRouting) {
    if (auto err = d->Set("internal_routing", *app->InternalRouting)) return err;
  }
  return std::vector<std::shared_ptr<ResourceData>>{std::move(d)};
}

}  // namespace

// ---- Retrieval and attribute writers, shared with the data source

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

  if (auto vars = retrieveConfigVars(Id, *Client); vars.ok()) {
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
  (void)d.Set("space", a.Space);
  return d.Set("organization", std::vector<Record>{{
                                   {"name", Value::String(a.OrganizationName)},
                                   {"locked", Value::Bool(a.Locked)},
                                   {"personal", Value::Bool(personal)},
                               }});
}

base::Error setAppDetails(ResourceData& d, const application& app) {
  const stratovaApplication& a = *app.App;
  (void)d.Set("name", a.Name);
  (void)d.Set("stack", a.Stack);
  (void)d.Set("internal_routing", a.InternalRouting);
  (void)d.Set("region", a.Region);
  (void)d.Set("git_url", a.GitURL);
  (void)d.Set("web_url", a.WebURL);
  (void)d.Set("acm", a.Acm);
  (void)d.Set("uuid", a.ID);  // the data source has no uuid: no effect there
  return d.Set("stratova_hostname", a.Name + "." + kDefaultAppDomain);
}

bool isOrganizationApp(const ResourceData& d) {
  const Value organization = d.Get("organization");
  return organization.Length() > 0 && !organization.Elements().front().IsNull();
}

framework::Resource resourceStratovaApp() {
  framework::Resource r;
  r.schema = appSchema();
  r.create = withConfig(switchStratovaAppCreate);
  r.read = withConfig(resourceStratovaAppRead);
  r.update = withConfig(resourceStratovaAppUpdate);
  r.del = withConfig(resourceStratovaAppDelete);
  r.exists = withConfig(resourceStratovaAppExists);
  r.importer = framework::Importer{withConfig(resourceStratovaAppImport)};
  return r;
}

}  // namespace stratova
