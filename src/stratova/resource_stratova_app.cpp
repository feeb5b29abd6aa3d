// The app resource: a named application in a region, owned by the account (a
// personal app) or by a team (a team app, which alone may sit in a private
// space and use internal routing), with its config vars, buildpacks and the
// ACM switch. The resource ID is the app's name; a rename moves it.
//
// The file reads top to bottom: the schema, the steps the operations share,
// then create, read, update, delete, exists and import, and the declaration.
#include "stratova/resource_stratova_app.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apiclient/api_error.h"
#include "base/log.h"
#include "framework/resource_data.h"
#include "framework/schema.h"
#include "framework/string_map_builder.h"
#include "stratova/app_buildpacks.h"
#include "stratova/app_config_vars.h"
#include "stratova/app_retrieval.h"
#include "stratova/config.h"
#include "stratova/helper.h"
#include "stratova/resource_declaration.h"

namespace stratova {
namespace {

using framework::Attribute;
using framework::Record;
using framework::ResourceData;
using framework::Schema;
using framework::Value;

// ---- Schema

// Nested block `organization`: the owning team.
Schema organizationSchema() {
  return Schema{
      {"name",
       Attribute::String().Required().Description("The name of the team that owns the app.")},
      // Also computed: left unset, it follows the platform's lock state, so a
      // lock switched elsewhere never plans the replacement of the app.
      {"locked", Attribute::Bool().Optional().Computed().Description(
                     "Whether the team app is locked; sent when the app is created and read back "
                     "from the app's lock state.")},
      {"personal", Attribute::Bool().Optional().Description(
                       "Whether the team app is created as a personal one; sent at create and "
                       "always read back as false.")},
  };
}

constexpr char kOneOrganizationOnly[] =
    "Error Creating Stratova App: Only 1 Stratova Organization is permitted";

// Refuses a second team already when the configuration is validated: as the
// block forces replacement, a refusal only at create would come after the
// destroy of the existing app.
framework::ValidationResult validateOneOrganization(const Value& value, const std::string&) {
  framework::ValidationResult result;
  if (value.Length() > 1) result.errors.push_back(base::Error::New(kOneOrganizationOnly));
  return result;
}

Schema appSchema() {
  return Schema{
      {"name", Attribute::String().Required().Description(
                   "The app's name; a change renames the app in place.")},
      {"region",
       Attribute::String().Required().ForcesReplacement().Description(
           "The region the app runs in, such as us or eu. Changing it replaces the app.")},
      {"space",
       Attribute::String().Optional().ForcesReplacement().Description(
           "The name of the private space the team app runs in. Changing it replaces the app.")},
      {"stack",
       Attribute::String().Optional().Computed().Description(
           "The stack (the base image) the app builds and runs on; a change is applied in place.")},
      {"uuid", Attribute::String().Optional().Computed().Description(
                   "The platform's identifier (UUID) of the app.")},
      {"internal_routing", Attribute::Bool().Optional().Computed().ForcesReplacement().Description(
                               "Whether a team app in a private space is reachable only from "
                               "inside the space. Changing it replaces the app.")},
      {"buildpacks", Attribute::List(Attribute::String())
                         .Optional()
                         .Description("The buildpacks the app builds with, in order; a change "
                                      "replaces the whole list in place.")},
      {"config_vars", Attribute::Map(Attribute::String())
                          .Optional()
                          .Computed()
                          .Description("The plain config vars this resource manages, by name; vars "
                                       "set by others are left alone.")},
      {"sensitive_config_vars",
       Attribute::Map(Attribute::String().Sensitive())
           .Optional()
           .Computed()
           .Sensitive()
           .Description("The sensitive config vars this resource manages, by name; their values "
                        "are hidden in plans and output.")},
      {"all_config_vars", Attribute::Map(Attribute::String().Sensitive())
                              .Computed()
                              .Sensitive()
                              .Description("Every config var the app has on the platform, whoever "
                                           "set it, with its value hidden.")},
      {"git_url", Attribute::String().Computed().Description(
                      "The URL of the app's git repository on the platform.")},
      {"web_url", Attribute::String().Computed().Description("The URL the app is served at.")},
      {"acm", Attribute::Bool().Optional().Description(
                  "Whether the app's ACM feature (automatic certificate management) is on; a "
                  "change is applied in place.")},
      {"stratova_hostname",
       Attribute::String().Computed().Description("The app's default host name on the platform.")},
      // No item bound for the host: more than one element is refused by validation.
      {"organization",
       Attribute::ListOf(organizationSchema())
           .Optional()
           .ForcesReplacement()
           .WithValidation(validateOneOrganization)
           .Description("The team that owns the app; at most one block, and without it the app is "
                        "personal to the account. Changing it replaces the app.")},
  };
}

// ---- Shared steps

// The text attribute when set to a non-empty value.
std::optional<std::string> nonEmptyString(const ResourceData& d, const char* key) {
  auto [value, ok] = d.GetOk(key);
  if (!ok || value.AsString().empty()) return std::nullopt;
  return value.AsString();
}

// The variables of `all` (the app's, as the state's map) whose names the
// handle's map `held` has; names the app no longer has are dropped, so the
// next plan sets them again. When the app has no variable besides the
// managed ones (the usual case) the answer is `all` itself, and the hundreds
// of thousands of variables an app can have are not copied again.
Value managedVars(const Value& held, const Value& all) {
  return framework::StringMapEntriesNamedIn(all, held);
}

// Switches the app's ACM feature on or off; the platform's error unchanged.
base::Error updateAcm(const std::string& app, const apiclient::Service& client, bool enabled) {
  auto switched = enabled ? client.AppEnableACM(app) : client.AppDisableACM(app);
  return switched.ok() ? base::Error() : switched.error();
}

// Under these keys the existence check keeps the record it fetched, for the
// read of the same refresh.
std::string appInfoKey(const std::string& app) { return "AppInfo " + app; }
std::string teamAppInfoKey(const std::string& app) { return "TeamAppInfo " + app; }

base::Error resourceStratovaAppRead(ResourceData& d, const Config& config);

// ---- Create

base::Error performAppPostCreateTasks(ResourceData& d, const Config& config) {
  const apiclient::Service& client = *config.Api;
  // 1. A name in both maps fails the create here, after the app exists.
  if (auto err = checkIfDupeConfigVars(d)) return err;

  // 2. Also with no variables at all: the empty update is followed by the
  // wait for the app's newest release.
  // Views into the two maps, which stay alive for the update.
  const Value plain = d.Get("config_vars");
  const Value sensitive = d.Get("sensitive_config_vars");
  VarViews vars = combineVars(plain.StringMapItems(), sensitive.StringMapItems());
  if (auto err = updateConfigVars(d.Id(), client, {}, std::move(vars), config.clock())) {
    return err;
  }

  // 3. Buildpacks.
  if (auto [buildpacks, ok] = d.GetOk("buildpacks"); ok) {
    if (auto err = updateBuildpacks(d.Id(), client, buildpacks.AsStringList())) return err;
  }

  // 4. ACM.
  if (d.GetBool("acm")) {
    if (!isOrganizationApp(d)) {
      base::Log(
          "You ask me to enable ACM for a non-organization app. This will most likely fail, due "
          "to the Stratova constraints (the app has to be scaled to Standard-1X - state of "
          "28.01.2018)");
    }
    if (auto err = updateAcm(d.Id(), client, true)) return err;
  }
  return {};
}

// The steps both kinds of create end with: the created app is recorded under
// its name, then finished and read back.
base::Error finishAppCreate(ResourceData& d, const Config& config, const std::string& name) {
  d.SetId(name);
  base::Logf("[INFO] App ID: {}", d.Id());
  if (auto err = performAppPostCreateTasks(d, config)) return err;
  return resourceStratovaAppRead(d, config);
}

// A personal app: `space`, `internal_routing` and `organization` play no part.
base::Error resourceStratovaAppCreate(ResourceData& d, const Config& config) {
  // 1. What is set of name, region and stack.
  apiclient::AppCreateOpts opts;
  opts.Name = nonEmptyString(d, "name");
  if (opts.Name) base::Logf("[DEBUG] App name: {}", *opts.Name);
  opts.Region = nonEmptyString(d, "region");
  if (opts.Region) base::Logf("[DEBUG] App region: {}", *opts.Region);
  opts.Stack = nonEmptyString(d, "stack");
  if (opts.Stack) base::Logf("[DEBUG] App stack: {}", *opts.Stack);

  // 2. The create; nothing is recorded when it fails.
  base::Log("[DEBUG] Creating Stratova app...");
  auto app = config.Api->AppCreate(opts);
  if (!app.ok()) return app.error();
  // 3 to 5. Recorded, finished and read back.
  return finishAppCreate(d, config, app->Name);
}

base::Error resourceStratovaOrgAppCreate(ResourceData& d, const Config& config) {
  // 1. One team only.
  if (d.Get("organization").Length() > 1) {
    return base::Error::New(kOneOrganizationOnly);
  }
  // 2. The team; both booleans are always sent, false when not configured.
  apiclient::TeamAppCreateOpts opts;
  opts.Team = nonEmptyString(d, "organization.0.name");
  opts.Personal = d.GetBool("organization.0.personal");
  opts.Locked = d.GetBool("organization.0.locked");
  // 3. The app; internal routing only when true.
  opts.Name = nonEmptyString(d, "name");
  opts.Region = nonEmptyString(d, "region");
  opts.Space = nonEmptyString(d, "space");
  opts.Stack = nonEmptyString(d, "stack");
  if (d.GetBool("internal_routing")) opts.InternalRouting = true;

  // 4. The create; nothing is recorded when it fails.
  base::Log("[DEBUG] Creating Stratova app...");
  auto app = config.Api->TeamAppCreate(opts);
  if (!app.ok()) return app.error();
  // 5. Recorded, finished and read back.
  return finishAppCreate(d, config, app->Name);
}

base::Error switchStratovaAppCreate(ResourceData& d, const Config& config) {
  // 1. The kind of app.
  base::Error err = isOrganizationApp(d) ? resourceStratovaOrgAppCreate(d, config)
                                         : resourceStratovaAppCreate(d, config);
  // 2. A failed create returns at once; a finished one gives the platform
  // time to settle the new app before resources that depend on it are
  // created.
  if (err) return err;
  sleepPostCreateDelay(config, config.PostAppCreateDelay);
  return {};
}

// ---- Read

base::Error resourceStratovaAppRead(ResourceData& d, const Config& config) {
  // 1. What the handle says before any call.
  const bool buildpacks_managed = d.GetOk("buildpacks").second;
  const bool organization = isOrganizationApp(d);
  // What the platform does not keep, and so cannot report back: whether a
  // team app was created as personal, and the internal routing asked of a
  // personal app (which the platform ignores). Both force replacement, so
  // the values the state holds are kept; reading them back as false would
  // plan a destroy and re-create of the app at every run.
  const bool held_personal = d.GetBool("organization.0.personal");
  const bool held_internal_routing = d.GetBool("internal_routing");

  // 2. The retrieval, with what the existence check of this refresh fetched;
  // a failure leaves the state as it was.
  heldAppAnswers held{.Info = d.TakeAnswer<apiclient::App>(appInfoKey(d.Id())),
                      .Team = d.TakeAnswer<apiclient::TeamApp>(teamAppInfoKey(d.Id()))};
  auto app = resourceStratovaAppRetrieve(d.Id(), organization, *config.Api, std::move(held));
  if (!app.ok()) return app.error();

  // 3. The managed variables the app still has. An app's variables can run
  // into the hundreds of thousands: they were read straight into the state's
  // form, and a managed map that holds them all shares that value.
  const Value& all_config_vars = app->Vars;
  const Value config_vars = managedVars(d.GetOk("config_vars").first, all_config_vars);
  const Value sensitive_config_vars =
      managedVars(d.GetOk("sensitive_config_vars").first, all_config_vars);

  // 4. Buildpacks, only when managed.
  if (buildpacks_managed) {
    if (auto err = d.Set("buildpacks", app->Buildpacks)) return err;
  }
  // 5. The variables; never the values in these lines: they may be secrets.
  if (auto err = d.Set("config_vars", config_vars)) {
    base::Logf("[WARN] Error setting config vars: {}", err.message());
  }
  if (auto err = d.Set("sensitive_config_vars", sensitive_config_vars)) {
    base::Logf("[WARN] Error setting sensitive config vars: {}", err.message());
  }
  d.SetAllOrWarn({{"all_config_vars", all_config_vars}});

  // 6. The team, only for a team app.
  if (organization) {
    if (auto err = setOrganizationDetails(d, *app, held_personal)) return err;
  }
  // 7. The app's own attributes.
  base::Error err = setAppDetails(d, *app);
  if (!organization) d.SetAllOrWarn({{"internal_routing", held_internal_routing}});
  return err;
}

// ---- Update

base::Error resourceStratovaAppUpdate(ResourceData& d, const Config& config) {
  const apiclient::Service& client = *config.Api;

  // 1. Name and stack, sent also when neither changed (an empty object).
  apiclient::AppUpdateOpts opts;
  if (d.HasChange("name")) opts.Name = d.GetString("name");
  if (d.HasChange("stack")) opts.BuildStack = d.GetString("stack");
  auto updated = client.AppUpdate(d.Id(), opts);
  if (!updated.ok()) return updated.error();
  // 2. From here on the app answers to its new name, also if a later step fails.
  d.SetId(updated->Name);
  d.SetAllOrWarn({{"name", updated->Name}});

  // 3. Buildpacks.
  if (d.HasChange("buildpacks")) {
    if (auto err = updateBuildpacks(d.Id(), client, d.GetStringList("buildpacks"))) return err;
  }

  // 4 to 7. The variables of each map that changed, sent also when none did.
  if (auto err = checkIfDupeConfigVars(d)) return err;
  // Views into the maps, which `held` keeps alive for the update.
  std::vector<Value> held;
  VarViews old_vars, new_vars;
  for (const char* key : {"config_vars", "sensitive_config_vars"}) {
    if (!d.HasChange(key)) continue;
    auto [was, now] = d.GetChange(key);
    old_vars = combineVars(std::move(old_vars), was.StringMapItems());
    new_vars = combineVars(std::move(new_vars), now.StringMapItems());
    held.push_back(std::move(was));
    held.push_back(std::move(now));
  }
  if (auto err = updateConfigVars(d.Id(), client, std::move(old_vars), std::move(new_vars),
                                  config.clock())) {
    return err;
  }

  // 8. ACM.
  if (d.HasChange("acm")) {
    if (auto err = updateAcm(d.Id(), client, d.GetBool("acm"))) return err;
  }
  // 9. Read back.
  return resourceStratovaAppRead(d, config);
}

// ---- Delete

base::Error resourceStratovaAppDelete(ResourceData& d, const Config& config) {
  base::Logf("[INFO] Deleting App: {}", d.Id());
  if (auto deleted = config.Api->AppDelete(d.Id()); !deleted.ok()) {
    return base::Error::WrapPrefix("Error deleting App", deleted.error());
  }
  d.SetId("");
  return {};
}

// ---- Exists

base::Result<bool> resourceStratovaAppExists(ResourceData& d, const Config& config) {
  // 1. A team app is asked for through the team path. The answer is kept for
  // the read that follows, which then does not fetch it again.
  base::Error err;
  if (isOrganizationApp(d)) {
    auto team_app = config.Api->TeamAppInfo(d.Id());
    err = team_app.error();
    if (team_app.ok()) d.KeepAnswer(teamAppInfoKey(d.Id()), std::move(*team_app));
  } else {
    auto app = config.Api->AppInfo(d.Id());
    err = app.error();
    if (app.ok()) d.KeepAnswer(appInfoKey(d.Id()), std::move(*app));
  }
  // 2. to 4. Only the platform's word that the app is gone drops it from
  // state; any other failure fails the refresh.
  if (!err) return true;
  if (apiclient::IsNotFound(err)) return false;
  return err;
}

// ---- Import

base::Error resourceStratovaAppImport(ResourceData& d, const Config& config) {
  // 1. The import ID names the app by name or UUID.
  auto app = config.Api->AppInfo(d.Id());
  if (!app.ok()) return app.error();

  // 2. The team's name; the read that follows fills in the lock state.
  if (app->Organization) {
    const Record team = {{"name", Value::String(app->Organization->Name)}};
    if (auto err = d.Set("organization", std::vector<Record>{team})) return err;
  }
  // 3. Stored under the name, also when imported by UUID.
  d.SetId(app->Name);
  if (auto err = d.Set("acm", app->Acm)) return err;
  if (app->InternalRouting) {
    if (auto err = d.Set("internal_routing", *app->InternalRouting)) return err;
  }
  return {};
}

}  // namespace

framework::Resource resourceStratovaApp() {
  return makeResource({
      .schema = appSchema(),
      .create = switchStratovaAppCreate,
      .read = resourceStratovaAppRead,
      .update = resourceStratovaAppUpdate,
      .del = resourceStratovaAppDelete,
      .exists = resourceStratovaAppExists,
      .importer = importWith(resourceStratovaAppImport),
      // A duplicate refused at create would come after the destroy of an
      // app that the change replaces.
      .validate_config = validateNoDupeConfigVars,
      .description =
          "An app on the platform in a region, personal or owned by a team (and then optionally "
          "placed in a private space), with its config vars, buildpacks and ACM feature.",
      .import_note =
          "The import ID is the app's name or UUID. An import cannot read back whether a team app "
          "was created as `personal` (in `organization`), nor the `internal_routing` of an app "
          "without `organization`, which the platform never reports: leave both out of the "
          "configuration of an imported app, since either otherwise plans a replacement, which "
          "destroys the app.",
  });
}

}  // namespace stratova
