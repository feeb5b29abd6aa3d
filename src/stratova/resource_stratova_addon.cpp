// The add-on resource: an add-on service under one of its plans, provisioned
// for an app. The platform provisions asynchronously; create waits until the
// add-on is "provisioned". Plan and name change in place. The resource ID is
// the platform's identifier of the add-on (after an import, the import ID as
// written).
#include "stratova/resource_stratova_addon.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "apiclient/api_error.h"
#include "base/log.h"
#include "base/mutex.h"
#include "framework/resource_data.h"
#include "framework/schema.h"
#include "framework/validators.h"
#include "framework/waiter.h"
#include "stratova/addon_migrations.h"
#include "stratova/addon_retrieve.h"
#include "stratova/config.h"
#include "stratova/helper.h"
#include "stratova/resource_declaration.h"

namespace stratova {
namespace {

using framework::Attribute;
using framework::ResourceData;
using framework::Schema;

constexpr int kAddonSchemaVersion = 2;
constexpr auto kProvisioningTimeout = std::chrono::minutes(20);

// Both rules always run; the length errors come first.
framework::ValidationResult validateCustomAddonName(const framework::Value& value,
                                                    const std::string& key) {
  static const framework::ValidateFunc rules = framework::All({
      framework::StringLenBetween(1, 256),
      framework::StringMatch(
          "^[a-zA-Z][A-Za-z0-9_-]+$",
          "Invalid custom addon name: must start with a letter and can only contain lowercase "
          "letters, numbers, and dashes"),
  });
  return rules(value, key);
}

Schema addonSchema() {
  return Schema{
      {"app", Attribute::String().Required().ForcesReplacement().Description(
                  "The name or identifier of the app that owns the add-on. Changing it replaces "
                  "the add-on.")},
      {"plan", Attribute::String().Required().Description(
                   "The add-on service, alone or with a plan as `service:plan`; a change moves the "
                   "add-on to that plan in place.")},
      {"name", Attribute::String()
                   .Optional()
                   .Computed()
                   .WithValidation(validateCustomAddonName)
                   .Description("The add-on's name, a letter followed by letters, digits, "
                                "underscores or dashes (2 to 256 characters); the platform chooses "
                                "one when unset, and a change renames the add-on in place.")},
      {"config", Attribute::Map(Attribute::String())
                     .Optional()
                     .ForcesReplacement()
                     .Description("Options sent to the add-on service when the add-on is created. "
                                  "Changing them replaces the add-on.")},
      {"provider_id", Attribute::String().Computed().Description(
                          "The identifier that the add-on service itself gave the add-on.")},
      {"config_vars", Attribute::List(Attribute::String())
                          .Computed()
                          .Description("The names of the config vars the add-on sets on its app, "
                                       "in the order the platform reports them.")},
  };
}

// Add-on creations in this process run one at a time, each holding the lock
// from its create call through the provisioning wait to its closing read.
base::Mutex addonCreationLock;

// ---- Shared steps

// The refresh function of the provisioning wait: the add-on and its state.
framework::StateRefreshFunc AddOnStateRefreshFunc(const apiclient::Service& client,
                                                  const std::string& app, const std::string& id) {
  return [&client, app, id]() -> framework::RefreshResult {
    auto addon = resourceStratovaAddonRetrieveByApp(app, id, client);
    if (!addon.ok()) return {.object = {}, .state = "", .error = addon.error()};
    std::string state = addon->State;
    return {.object = std::move(*addon), .state = std::move(state), .error = {}};
  };
}

// A configured plan that names only the service ("svc") reads back as the
// service while the platform reports the plan ("svc:pro"); any other held
// value, and none at all, reads back the platform's whole plan name.
std::string planAsRead(const std::string& held, const std::string& platform) {
  const size_t colon = platform.find(':');
  if (!held.empty() && held.find(':') == std::string::npos && colon != std::string::npos) {
    return platform.substr(0, colon);
  }
  return platform;
}

// Under this key the existence check keeps the add-on it fetched, for the
// read of the same refresh.
std::string addonInfoKey(const std::string& id) { return "AddOnInfo " + id; }

base::Error resourceStratovaAddonRead(ResourceData& d, const Config& config);

// ---- Create

base::Error waitForProvisioning(const Config& config, const std::string& app,
                                const std::string& id) {
  base::Logf("[DEBUG] Waiting for Addon ({}) to be provisioned", id);
  framework::StateChangeConf conf;
  conf.pending = {"provisioning"};
  conf.target = {"provisioned"};
  conf.refresh = AddOnStateRefreshFunc(*config.Api, app, id);
  conf.timeout = kProvisioningTimeout;
  auto provisioned = framework::WaitForState(conf, config.clock());
  if (!provisioned.ok()) {
    return base::Error::WrapPrefix("Error waiting for Addon (" + id + ") to be provisioned",
                                   provisioned.error());
  }
  return {};
}

base::Error resourceStratovaAddonCreate(ResourceData& d, const Config& config) {
  const std::string app = d.GetString("app");
  const std::string plan = d.GetString("plan");
  base::Logf("[DEBUG] Addon for app {} with plan {} waits for the creation lock", app, plan);
  base::MutexLock lock(addonCreationLock);

  apiclient::AddOnCreateOpts opts;
  opts.Plan = plan;
  opts.Confirm = app;
  if (auto [addon_config, ok] = d.GetOk("config"); ok) opts.Config = addon_config.AsStringMap();
  if (auto [name, ok] = d.GetOk("name"); ok) opts.Name = name.AsString();

  base::Logf("[DEBUG] Addon create configuration: {}, {}", app, apiclient::Describe(opts));
  auto created = config.Api->AddOnCreate(app, opts);
  if (!created.ok()) return created.error();

  // From here on the add-on is recorded, also when the wait fails.
  d.SetId(created->ID);
  base::Logf("[INFO] Addon ID: {}", d.Id());
  if (auto err = waitForProvisioning(config, app, d.Id())) return err;

  base::Logf("[INFO] Addon provisioned: {}", d.Id());
  return resourceStratovaAddonRead(d, config);
}

// ---- Read

// A vanished add-on is not removed here: that is the work of exists.
base::Error resourceStratovaAddonRead(ResourceData& d, const Config& config) {
  // The existence check of a refresh has just fetched it; the read after a
  // create or an update asks again.
  std::optional<apiclient::AddOn> held = d.TakeAnswer<apiclient::AddOn>(addonInfoKey(d.Id()));
  base::Result<apiclient::AddOn> addon = held ? base::Result<apiclient::AddOn>(std::move(*held))
                                              : resourceStratovaAddonRetrieve(d.Id(), *config.Api);
  if (!addon.ok()) return addon.error();
  // `app` as written when it is the add-on's app by its ID: read back as the
  // name, it would destroy and re-create the add-on, and with it the add-on's
  // data, at every run.
  return setAddonDetails(d, *addon, nameUnlessHeldID(d.GetString("app"), addon->App),
                         planAsRead(d.GetString("plan"), addon->Plan.Name));
}

// ---- Update

base::Error resourceStratovaAddonUpdate(ResourceData& d, const Config& config) {
  const std::string app = d.GetString("app");
  apiclient::AddOnUpdateOpts opts;
  // The empty plan asks the platform to keep the current one.
  if (d.HasChange("plan")) opts.Plan = d.GetString("plan");
  if (d.HasChange("name")) opts.Name = d.GetString("name");

  auto updated = config.Api->AddOnUpdate(app, d.Id(), opts);
  if (!updated.ok()) return updated.error();
  d.SetId(updated->ID);
  return resourceStratovaAddonRead(d, config);
}

// ---- Delete

base::Error resourceStratovaAddonDelete(ResourceData& d, const Config& config) {
  base::Logf("[INFO] Deleting Addon: {}", d.Id());
  if (auto deleted = config.Api->AddOnDelete(d.GetString("app"), d.Id()); !deleted.ok()) {
    return base::Error::WrapPrefix("Error deleting addon", deleted.error());
  }
  d.SetId("");
  return {};
}

// ---- Exists

base::Result<bool> resourceStratovaAddonExists(ResourceData& d, const Config& config) {
  auto addon = config.Api->AddOnInfo(d.Id());
  if (addon.ok()) {
    d.KeepAnswer(addonInfoKey(d.Id()), std::move(*addon));
    return true;
  }
  const base::Error err = addon.error();
  // Only the platform's word that the add-on is gone drops it from state;
  // any other failure fails the refresh.
  if (apiclient::IsNotFound(err)) return false;
  return err;
}

}  // namespace

framework::Resource resourceStratovaAddon() {
  return makeResource({
      .schema = addonSchema(),
      .create = resourceStratovaAddonCreate,
      .read = resourceStratovaAddonRead,
      .update = resourceStratovaAddonUpdate,
      .del = resourceStratovaAddonDelete,
      .exists = resourceStratovaAddonExists,
      .importer = importPassThrough(),
      .schema_version = kAddonSchemaVersion,
      .migrate_state = resourceStratovaAddonMigrate,
      .description = "Provisions an add-on service for an app under a chosen plan and waits until "
                     "the platform reports it provisioned; the plan and name can change in place.",
      .import_note =
          "The import ID is the add-on's platform identifier. An import cannot read back "
          "`config`, which the platform never reports, and records `app` as the app's name: leave "
          "`config` out of the configuration of an imported add-on and give `app` by name, since "
          "either otherwise plans a replacement, which destroys the add-on and its data.",
  });
}

}  // namespace stratova
