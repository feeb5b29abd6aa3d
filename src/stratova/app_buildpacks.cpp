#include "stratova/app_buildpacks.h"

namespace stratova {

base::Result<std::vector<std::string>> retrieveBuildpacks(std::string_view app,
                                                          const apiclient::Service& client) {
  auto installations = client.BuildpackInstallationList(app);
  if (!installations.ok()) return installations.error();
  std::vector<std::string> names;
  names.reserve(installations->size());
  for (const auto& installation : *installations) names.push_back(installation.Buildpack.Name);
  return names;
}

base::Error updateBuildpacks(std::string_view app, const apiclient::Service& client,
                             const std::vector<std::string>& buildpacks) {
  apiclient::BuildpackInstallationUpdateOpts opts;
  for (const auto& buildpack : buildpacks) opts.Updates.push_back({.Buildpack = buildpack});
  if (auto installed = client.BuildpackInstallationUpdate(app, opts); !installed.ok()) {
    return base::Error::WrapPrefix("Error updating buildpacks", installed.error());
  }
  return {};
}

}  // namespace stratova
