// Records of the releases area: config vars, buildpack installations and
// releases (calls in stratova_releases.cpp). JSON member names in comments
// where they differ in spelling; std::optional marks "left out when not set"
// in requests and "may be null" in answers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apiclient/stratova_common.h"
#include "base/sorted_map.h"

namespace apiclient {

// Config vars as read (a null value is reported as unset) and as sent in an
// update (a null value removes the variable; names left out stay as they are).
using ConfigVars = base::SortedMap<std::optional<std::string>>;

// Receives an app's config vars while the answer is read, for maps too large
// to hold in more than one form (an app can have hundreds of thousands).
class ConfigVarSink {
 public:
  virtual ~ConfigVarSink() = default;
  // Before the first variable: the answer's size, more than its names and
  // values take.
  virtual void Expect(size_t answer_bytes) = 0;
  // One variable, `value` null where the answer has null. A name can come
  // again: the last counts.
  virtual void Var(std::string_view name, const std::string_view* value) = 0;
  // The answer is read again from its start: what came so far is void.
  virtual void Restart() = 0;
};

// An update as views into maps its caller keeps alive, in ascending name
// order; a name without a value removes the variable.
using ConfigVarChanges = std::vector<std::pair<std::string_view, std::optional<std::string_view>>>;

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
