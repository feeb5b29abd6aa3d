// The config resource lives only in the host's state: its operations check
// the two maps against each other and store them, and call no platform.
#include "stratova/resource_stratova_config.h"

#include <fmt/format.h>

#include <chrono>

#include "base/format.h"
#include "base/log.h"
#include "framework/resource_data.h"
#include "framework/schema.h"
#include "stratova/config.h"
#include "stratova/config_var_maps.h"
#include "stratova/resource_declaration.h"

namespace stratova {
namespace {

using framework::Attribute;
using framework::ResourceData;
using framework::Schema;

// ---- Schema

Schema configSchema() {
  return Schema{
      {"vars",
       Attribute::Map(Attribute::String()).Optional().Description("Plain config vars, by name.")},
      {"sensitive_vars",
       Attribute::Map(Attribute::String().Sensitive())
           .Optional()
           .Sensitive()
           .Description(
               "Sensitive config vars, by name; their values are hidden in plans and output.")},
  };
}

// ---- Shared steps

base::Error resourceStratovaConfigRead(ResourceData& d, const Config& config);

// ---- Create

base::Error resourceStratovaConfigCreate(ResourceData& d, const Config& config) {
  const VarMap vars = getVars(d);
  const VarMap sensitive_vars = getSensitiveVars(d);
  base::Logf("[DEBUG] vars: {}", base::FormatMap(vars));  // the sensitive ones never
  if (auto err = duplicateChecker(vars, sensitive_vars)) return err;

  // Whole seconds: two configs created within the same second share the ID.
  const auto now = config.clock().WallNow().time_since_epoch();
  d.SetId(fmt::format("config-{}", std::chrono::duration_cast<std::chrono::seconds>(now).count()));
  return resourceStratovaConfigRead(d, config);
}

// ---- Read

base::Error resourceStratovaConfigRead(ResourceData& d, const Config&) {
  return d.SetAll({{"vars", d.Get("vars")}, {"sensitive_vars", d.Get("sensitive_vars")}});
}

// ---- Update

// A duplicate between a changed map and an unchanged one is not reported.
base::Error resourceStratovaConfigUpdate(ResourceData& d, const Config& config) {
  const VarMap vars = d.HasChange("vars") ? getVars(d) : VarMap{};
  const VarMap sensitive_vars = d.HasChange("sensitive_vars") ? getSensitiveVars(d) : VarMap{};
  if (auto err = duplicateChecker(vars, sensitive_vars)) return err;
  return resourceStratovaConfigRead(d, config);
}

// ---- Delete

base::Error resourceStratovaConfigDelete(ResourceData& d, const Config&) {
  base::Log(
      "[INFO] There is no DELETE for config resource since no data is stored in Stratova. "
      "Resource will be removed from state.");
  d.SetId("");
  return {};
}

}  // namespace

framework::Resource resourceStratovaConfig() {
  return makeResource({
      .schema = configSchema(),
      .create = resourceStratovaConfigCreate,
      .read = resourceStratovaConfigRead,
      .update = resourceStratovaConfigUpdate,
      .del = resourceStratovaConfigDelete,
      .importer = importRefused(
          "it is not possible to import stratova_config since there are no remote resources "
          "associated with stratova_config"),
      .description =
          "Holds plain and sensitive config vars in the host's state only, for other resources "
          "(such as stratova_app_config_association) to use; it makes no platform call.",
      .import_note = "It cannot be imported: it has no object of its own on the platform.",
  });
}

}  // namespace stratova
