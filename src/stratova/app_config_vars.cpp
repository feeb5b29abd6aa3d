#include "stratova/app_config_vars.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <vector>

#include "base/format.h"
#include "base/log.h"
#include "framework/resource_data.h"
#include "framework/string_map_builder.h"

namespace stratova {

using namespace std::chrono_literals;

base::Result<VarMap> retrieveConfigVars(std::string_view app, const apiclient::Service& client) {
  auto vars = client.ConfigVarInfoForApp(app);
  if (!vars.ok()) return vars.error();
  // Moving names and values, in the answer's order: it is not needed after.
  VarMap out;
  // An upper bound, since null values are skipped below.
  out.reserve(vars->size());
  for (auto& [name, value] : vars->items()) {
    // Entries are appended without sorting, so the result is in name order just as far as the
    // answer is.
    if (value) out.items().emplace_back(std::move(name), std::move(*value));
  }
  return out;
}

namespace {

// Builds the state's map as the platform's answer is read.
class VarMapSink final : public apiclient::ConfigVarSink {
 public:
  void Expect(size_t answer_bytes) override { builder_.Reserve(answer_bytes); }
  // A null removes the name instead of being ignored, so "A": "1" followed by "A": null in one
  // answer leaves no A.
  void Var(std::string_view name, const std::string_view* value) override {
    if (value != nullptr) {
      builder_.Add(name, *value);
    } else {
      builder_.Remove(name);
    }
  }
  // Drops what was gathered, so nothing read before a restart reaches the built map.
  void Restart() override { builder_.Clear(); }
  framework::Value Build() { return builder_.Build(); }

 private:
  framework::StringMapBuilder builder_;
};

}  // namespace

// The views point into `vars`, which must stay alive and unchanged while they are in use.
VarViews viewsOf(const VarMap& vars) {
  VarViews views;
  views.reserve(vars.size());
  for (const auto& [name, value] : vars) views.emplace_back(name, value);
  return views;
}

base::Result<framework::Value> retrieveConfigVarMap(std::string_view app,
                                                    const apiclient::Service& client) {
  VarMapSink vars;
  // On failure the part gathered so far goes away with the sink.
  if (auto err = client.ConfigVarInfoForApp(app, vars)) return err;
  return vars.Build();
}

apiclient::ConfigVarChanges configVarUpdate(const VarViews& old_vars, const VarViews& new_vars) {
  // One walk over both maps, in name order.
  apiclient::ConfigVarChanges update;
  update.reserve(old_vars.size() + new_vars.size());
  auto was = old_vars.begin();
  auto now = new_vars.begin();
  // Old A=1, B=1, D=1 and new B=1, C=2 give A null, B=1, C=2, D null. B is sent although its value
  // is the same.
  while (was != old_vars.end() || now != new_vars.end()) {
    // The end of the new list is tested first, so `now` is not read past it; the rest of the old
    // names are then removals.
    if (now == new_vars.end() || (was != old_vars.end() && was->first < now->first)) {
      update.emplace_back(was->first, std::nullopt);
      ++was;
      continue;
    }
    // A shared name moves both sides on, so it is sent once, with the new value.
    if (was != old_vars.end() && was->first == now->first) ++was;
    update.emplace_back(now->first, now->second);
    ++now;
  }
  return update;
}

base::Error updateConfigVars(std::string_view app, const apiclient::Service& client,
                             VarViews old_vars, VarViews new_vars, base::Clock& clock) {
  apiclient::ConfigVarChanges update = configVarUpdate(old_vars, new_vars);
  // Given up before the update is sent: only its body is needed then.
  VarViews().swap(old_vars);
  VarViews().swap(new_vars);
  base::Logf("[INFO] Updating {} config vars of {}", update.size(), app);
  if (auto err = client.ConfigVarUpdateAnswerUnused(app, std::move(update))) {
    return base::Error::WrapPrefix("Error updating config vars", err);
  }
  // Also after an empty update: the caller continues only once the app's
  // newest release is live.
  auto release = newestRelease(app, client);
  if (!release.ok()) return release.error();
  if (auto err = waitForReleaseToSucceed(app, client, release->ID, clock)) {
    return base::Error::WrapPrefix(
        fmt::format("Error waiting for new release ({}) to succeed", release->ID), err);
  }
  return {};
}

VarMap combineVars(VarMap first, VarMap second) {
  return base::MergeSorted(std::move(first), std::move(second));
}

// Both lists must be in name order. The result still points into the maps behind both.
VarViews combineVars(VarViews first, VarViews second) {
  return base::MergeSortedItems(std::move(first), std::move(second));
}

base::Error duplicateConfigVarsError(const std::vector<std::string>& names) {
  return base::Error::New("[ERROR] Detected duplicate config vars: " + base::FormatList(names));
}

base::Error checkIfDupeConfigVars(const framework::ResourceData& d) {
  base::Log("[INFO] Checking for duplicate config vars");
  std::vector<std::string> duplicates;
  auto [plain, plain_set] = d.GetOk("config_vars");
  auto [sensitive, sensitive_set] = d.GetOk("sensitive_config_vars");
  if (plain_set && sensitive_set) {
    const VarMap sensitive_vars = sensitive.AsStringMap();
    for (const auto& [name, value] : plain.AsStringMap()) {
      if (sensitive_vars.count(name) != 0) duplicates.push_back(name);
    }
  }
  base::Logf("[INFO] List of Duplicate config vars {}", base::FormatList(duplicates));
  if (!duplicates.empty()) return duplicateConfigVarsError(duplicates);
  return {};
}

framework::ValidationResult validateNoDupeConfigVars(const framework::Value& config) {
  framework::ValidationResult result;
  const framework::Value plain = config.GetAttr("config_vars");
  const framework::Value sensitive = config.GetAttr("sensitive_config_vars");
  if (!plain.IsKnown() || !sensitive.IsKnown()) return result;
  // The smaller map is walked, the larger searched: an app can have a
  // hundred thousand plain variables and a handful of sensitive ones. Both
  // are sorted by name, so the names come out in order either way.
  const bool plain_smaller = plain.Length() <= sensitive.Length();
  const framework::Value& walked = plain_smaller ? plain : sensitive;
  const framework::Value& searched = plain_smaller ? sensitive : plain;
  std::vector<std::string> duplicates;
  for (const auto& [name, value] : walked.Entries()) {
    if (value.IsNull()) continue;
    const framework::Value* other = searched.FindEntry(name);
    if (other != nullptr && !other->IsNull()) duplicates.push_back(name);
  }
  if (!duplicates.empty()) result.errors.push_back(duplicateConfigVarsError(duplicates));
  return result;
}

base::Result<apiclient::Release> newestRelease(std::string_view app,
                                               const apiclient::Service& client) {
  // One release in descending version order, so the front of the answer is the newest.
  const apiclient::ListRange newest{.Field = "version", .Max = 1, .Descending = true};
  auto releases = client.ReleaseList(app, &newest);
  if (!releases.ok()) return releases.error();
  if (releases->empty()) return base::Error::New("no release found");
  return releases->front();
}

// The function owns its copies of the app and release ID but refers to the client, which must
// outlive the wait.
framework::StateRefreshFunc releaseStateRefreshFunc(const apiclient::Service& client,
                                                    std::string app, std::string release_id) {
  return [&client, app = std::move(app), release_id = std::move(release_id)] {
    auto release = client.ReleaseInfo(app, release_id);
    if (!release.ok()) return framework::RefreshResult{{}, "", release.error()};
    // Copied first, because the next line moves the release out before the status is used.
    const std::string status = release->Status;
    return framework::RefreshResult{std::move(*release), status, base::Error()};
  };
}

base::Error waitForReleaseToSucceed(std::string_view app, const apiclient::Service& client,
                                    const std::string& release_id, base::Clock& clock) {
  framework::StateChangeConf conf;
  conf.refresh = releaseStateRefreshFunc(client, std::string(app), release_id);
  // A status outside these two lists, such as "failed", ends the wait with the waiter's error.
  conf.pending = {"pending"};
  conf.target = {"succeeded"};
  conf.timeout = 20min;
  auto waited = framework::WaitForState(conf, clock);
  return waited.ok() ? base::Error() : waited.error();
}

}  // namespace stratova
