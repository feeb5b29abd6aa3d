#include "stratova/delivery_build_wait.h"

#include <fmt/format.h>

#include <any>
#include <chrono>

#include "base/log.h"

namespace stratova {
namespace {

// How long a build may stay pending.
constexpr std::chrono::hours kBuildTimeout{26};

}  // namespace

framework::StateRefreshFunc BuildStateRefreshFunc(const apiclient::Service& client,
                                                  const std::string& app, const std::string& id) {
  // The app and build names are copied, as the function may be called after the arguments are
  // gone; the client is held by reference.
  return [&client, app, id]() -> framework::RefreshResult {
    auto build = client.BuildInfo(app, id);
    if (!build.ok()) {
      base::Logf("[DEBUG] Failed to get Build status: {} ({})", build.error().message(), id);
      return {std::any(), "", build.error()};
    }
    if (build->Status == "pending") {
      base::Logf("[DEBUG] Build pending ({}:{})", app, id);
      return {std::any(*build), "pending", base::Error()};
    }
    if (build->Status == "failed") {
      return {std::any(), "",
              base::Error::New(fmt::format("Build failed ({}:{}) see logs: curl \"{}\"", app, id,
                                           build->OutputStreamURL))};
    }
    // Unknown statuses pass through here too, and the waiter decides whether they match the
    // target.
    return {std::any(*build), build->Status, base::Error()};
  };
}

base::Result<apiclient::Build> waitForBuild(const apiclient::Service& client,
                                            const std::string& app, const std::string& id,
                                            base::Clock& clock) {
  framework::StateChangeConf conf;
  conf.pending = {"pending"};
  conf.target = {"succeeded"};
  conf.refresh = BuildStateRefreshFunc(client, app, id);
  conf.timeout = kBuildTimeout;
  auto waited = framework::WaitForState(conf, clock);
  if (!waited.ok()) return waited.error();
  return std::any_cast<apiclient::Build>(*waited);
}

}  // namespace stratova
