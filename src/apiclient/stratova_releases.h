// Records of the releases area: config vars, buildpack installations and
// releases (calls in stratova_releases.cpp). JSON member names in comments
// where they differ in spelling; std::optional marks "left out when not set"
// in requests and "may be null" in answers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "apiclient/stratova_common.h"
#include "base/sorted_map.h"

namespace apiclient {

// Config vars as read (a null value is reported as unset) and as sent in an
// update (a null value removes the variable; names left out stay as they are).
using ConfigVars = base::SortedMap<std::optional<std::string>>;

struct BuildpackRef {
  std::string Name{};
  std::string URL{};
};

struct BuildpackInstallation {
  BuildpackRef Buildpack{};
  int64_t Ordinal = 0;
};

struct BuildpackInstallationUpdate {
  std::string Buildpack{};
};

struct BuildpackInstallationUpdateOpts {
  std::vector<BuildpackInstallationUpdate> Updates{};
};

struct ReleaseUser {
  std::string Email{};
  std::string ID{};
};

struct Release {
  std::vector<std::string> AddonPlanNames{};  // "addon_plan_names"
  IDName App{};
  std::string CreatedAt{};
  bool Current = false;
  std::string Description{};
  std::string ID{};
  std::optional<std::string> OutputStreamURL{};  // "output_stream_url"
  std::optional<IDRef> Slug{};
  std::string Status{};
  std::string UpdatedAt{};
  ReleaseUser User{};
  int64_t Version = 0;
};

struct ReleaseCreateOpts {
  std::optional<std::string> Description{};
  std::string Slug{};
};

}  // namespace apiclient
