// The config resource lives only in the host's state: its operations check
// the two maps against each other and store them, and call no platform.
#include "stratova/resource_stratova_config.h"

#include <fmt/format.h>

#include <chrono>

#include "base/log.h"
#include "framework/resource_data.h"
#include "framework/schema.h"
#include "stratova/config_var_maps.h"

namespace stratova {
namespace {

using framework::Attribute;
using framework::Meta;
using framework::ResourceData;
using framework::Schema;

Schema configSchema() {
  return Schema{
      {"vars", Attribute::Map(Attribute::String()).Optional()},
      {"sensitive_vars", Attribute::Map(Attribute::String().Sensitive()).Optional().Sensitive()},
  };
}

// A map as "map[A:1 B:2]".
std::string formatVars(const VarMap& vars) {
  std::string out = "map[";
  for (const auto& [name, value] : vars) {
    if (out.size() > 4) out += ' ';
    out += name + ":" + value;
  }
  return out + "]";
}

base::Error resourceStratovaConfigRead(ResourceData& d, const Meta& meta);

base::Error resourceStratovaConfigCreate(ResourceData& d, const Meta& meta) {
  const VarMap vars = getVars(d);
  const VarMap sensitive_vars = getSensitiveVars(d);
  base::Logf("[DEBUG] vars: {}", formatVars(vars));  // the sensitive ones never
  if (auto err = duplicateChecker(vars, sensitive_vars)) return err;

  const auto now = std::chrono::system_clock::now().time_since_epoch();
  d.SetId(fmt::format("config-{}", std::chrono::duration_cast<std::chrono::seconds>(now).count()));
  return resourceStratovaConfigRead(d, meta);
}

base::Error resourceStratovaConfigRead(ResourceData& d, const Meta&) {
  (void)d.Set("vars", d.Get("vars"));
  return d.Set("sensitive_vars", d.Get("sensitive_vars"));
}

// A duplicate between a changed map and an unchanged one is not reported.
base::Error resourceStratovaConfigUpdate(ResourceData& d, const Meta& meta) {
  const VarMap vars = d.HasChange("vars") ? getVars(d) : VarMap{};
  const VarMap sensitive_vars = d.HasChange("sensitive_vars") ? getSensitiveVars(d) : VarMap{};
  if (auto err = duplicateChecker(vars, sensitive_vars)) return err;
  return resourceStratovaConfigRead(d, meta);
}

base::Error resourceStratovaConfigDelete(ResourceData& d, const Meta&) {
  base::Log(
      "[INFO] There is no DELETE for config resource since no data is stored in Stratova. "
      "Resource will be removed from state.");
  d.SetId("");
  return base::Error();
}

base::Result<std::vector<std::shared_ptr<ResourceData>>> resourceStratovaConfigImport(
    std::shared_ptr<ResourceData>, const Meta&) {
  return base::Error::New(
      "it is not possible to import stratova_config since there are no remote resources "
      "associated with stratova_config");
}

}  // namespace

framework::Resource resourceStratovaConfig() {
  framework::Resource r;
  r.schema = configSchema();
  r.create = resourceStratovaConfigCreate;
  r.read = resourceStratovaConfigRead;
  r.update = resourceStratovaConfigUpdate;
  r.del = resourceStratovaConfigDelete;
  r.importer = framework::Importer{resourceStratovaConfigImport};
  return r;
}

}  // namespace stratova
