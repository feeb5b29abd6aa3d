#include "stratova/config_var_maps.h"

#include <fmt/format.h>

#include <vector>

#include "base/format.h"
#include "base/log.h"
#include "framework/resource_data.h"

namespace stratova {
namespace {

VarMap setMap(const framework::ResourceData& d, const char* key) {
  auto [value, ok] = d.GetOk(key);
  return ok ? value.AsStringMap() : VarMap{};
}

}  // namespace

base::Error duplicateChecker(const VarMap& plain, const VarMap& sensitive) {
  std::vector<std::string> duplicates;
  for (const auto& [name, unused] : sensitive) {
    if (plain.count(name) != 0) duplicates.push_back(name);
  }
  base::Logf("[INFO] List of Duplicate config vars (if any) {}", base::FormatList(duplicates));
  if (!duplicates.empty()) return duplicateConfigVarsError(duplicates);
  return {};
}

VarMap getVars(const framework::ResourceData& d) { return setMap(d, "vars"); }

VarMap getSensitiveVars(const framework::ResourceData& d) { return setMap(d, "sensitive_vars"); }

std::pair<VarMap, VarMap> getVarDiff(const framework::ResourceData& d, const std::string& key) {
  const bool changed = d.HasChange(key);
  base::Logf("[INFO] Does {} have change: *{}", key, changed);
  if (!changed) return {};
  auto [was, now] = d.GetChange(key);
  return {was.AsStringMap(), now.AsStringMap()};
}

VarMap mergeVars(VarMap first, VarMap second) {
  return combineVars(std::move(first), std::move(second));
}

base::Error updateVars(std::string_view app, const apiclient::Service& client, VarMap old_vars,
                       VarMap new_vars, base::Clock& clock) {
  apiclient::ConfigVarChanges update = configVarUpdate(viewsOf(old_vars), viewsOf(new_vars));
  base::Logf("[INFO] Updating {} config vars of {}", update.size(), app);
  if (auto err = client.ConfigVarUpdateAnswerUnused(app, std::move(update))) {
    return base::Error::WrapPrefix("error updating config vars", err);
  }
  auto release = newestRelease(app, client);
  if (!release.ok()) return release.error();
  if (auto err = waitForReleaseToSucceed(app, client, release->ID, clock)) {
    return base::Error::WrapPrefix(
        fmt::format("error waiting for new release ({}) to succeed", release->ID), err);
  }
  return {};
}

}  // namespace stratova
