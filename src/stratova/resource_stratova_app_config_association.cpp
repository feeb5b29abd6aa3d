// The association owns the variable names of its two maps in the app named
// by `app_id`: create writes them, update resends what changed, delete
// removes them; the app's other variables are never touched. Every write
// waits for the release it cuts.
#include "stratova/resource_stratova_app_config_association.h"

#include "base/log.h"
#include "framework/resource_data.h"
#include "framework/schema.h"
#include "stratova/app_config_vars.h"
#include "stratova/config.h"
#include "stratova/config_var_maps.h"
#include "stratova/helper.h"
#include "stratova/resource_declaration.h"

namespace stratova {
namespace {

using framework::Attribute;
using framework::ResourceData;
using framework::Schema;

// ---- Schema

Schema appConfigAssociationSchema() {
  return Schema{
      {"app_id", Attribute::String().Required().Description(
                     "The name or identifier of the app the vars are written to; a change moves "
                     "the vars to that app in place.")},
      {"vars", Attribute::Map(Attribute::String())
                   .Optional()
                   .Description("Plain config vars to set on the app, by name.")},
      {"sensitive_vars", Attribute::Map(Attribute::String().Sensitive())
                             .Optional()
                             .Sensitive()
                             .Description("Sensitive config vars to set on the app, by name; their "
                                          "values are hidden in plans and output.")},
  };
}

// ---- Shared steps

// The app's current value of every name in `managed`; "" for a name the app
// no longer has, so that the next plan writes it again.
VarMap currentValues(const VarMap& managed, const VarMap& app_vars) {
  VarMap out;
  for (const auto& [name, unused] : managed) {
    auto it = app_vars.find(name);
    out.emplace(name, it != app_vars.end() ? it->second : "");
  }
  return out;
}

base::Error resourceStratovaAppConfigAssociationRead(ResourceData& d, const Config& config);

// ---- Create

base::Error resourceStratovaAppConfigAssociationCreate(ResourceData& d, const Config& config) {
  const std::string app_id = getAppId(d);
  const VarMap vars = getVars(d);
  const VarMap sensitive_vars = getSensitiveVars(d);
  if (auto err = duplicateChecker(vars, sensitive_vars)) return err;

  if (auto err =
          updateVars(app_id, *config.Api, {}, mergeVars(vars, sensitive_vars), config.clock())) {
    return err;
  }
  d.SetId("config:" + app_id);
  return resourceStratovaAppConfigAssociationRead(d, config);
}

// ---- Read

base::Error resourceStratovaAppConfigAssociationRead(ResourceData& d, const Config& config) {
  const std::string app_id = getAppId(d);
  if (auto err = d.Set("app_id", app_id)) return err;

  auto app_vars = retrieveConfigVars(app_id, *config.Api);
  if (!app_vars.ok()) return app_vars.error();

  // Never the values in these lines: they may be secrets.
  d.SetAllOrWarn({{"vars", currentValues(d.GetStringMap("vars"), *app_vars)}});
  if (auto err =
          d.Set("sensitive_vars", currentValues(d.GetStringMap("sensitive_vars"), *app_vars))) {
    base::Logf("[WARN] Error setting sensitive vars: {}", err.message());
  }
  return {};
}

// ---- Update

base::Error resourceStratovaAppConfigAssociationUpdate(ResourceData& d, const Config& config) {
  auto [old_vars, new_vars] = getVarDiff(d, "vars");
  auto [old_sensitive, new_sensitive] = getVarDiff(d, "sensitive_vars");
  VarMap old_set = mergeVars(old_vars, old_sensitive);
  VarMap new_set = mergeVars(new_vars, new_sensitive);
  if (d.HasChange("app_id")) {
    // The other app has none of these variables yet: an update of only what
    // changed would leave it without the unchanged ones, while the state
    // claims them. It gets the whole set; the previous app keeps its copy.
    old_set = {};
    new_set = mergeVars(getVars(d), getSensitiveVars(d));
  }
  // Sent also when nothing changed.
  if (auto err = updateVars(getAppId(d), *config.Api, old_set, new_set, config.clock())) {
    return err;
  }
  return resourceStratovaAppConfigAssociationRead(d, config);
}

// ---- Delete

base::Error resourceStratovaAppConfigAssociationDelete(ResourceData& d, const Config& config) {
  const VarMap managed = mergeVars(getVars(d), getSensitiveVars(d));
  if (auto err = updateVars(getAppId(d), *config.Api, managed, {}, config.clock())) return err;
  d.SetId("");
  return {};
}

}  // namespace

framework::Resource resourceStratovaAppConfigAssociation() {
  return makeResource({
      .schema = appConfigAssociationSchema(),
      .create = resourceStratovaAppConfigAssociationCreate,
      .read = resourceStratovaAppConfigAssociationRead,
      .update = resourceStratovaAppConfigAssociationUpdate,
      .del = resourceStratovaAppConfigAssociationDelete,
      .importer = importRefused(
          "it is not possible to import stratova_app_config_association since there are no "
          "remote resources"),
      .description = "Writes a set of plain and sensitive config vars into one app, keeps exactly "
                     "those names in step and removes them when the resource is deleted.",
      .import_note = "It cannot be imported: it has no object of its own on the platform.",
  });
}

}  // namespace stratova
