// Records of the apps area: apps, team apps and their requests (calls in
// stratova_apps.cpp). JSON member names in comments where they differ in
// spelling; std::optional marks "left out when not set" in requests and "may
// be null" in answers.
#pragma once

#include <optional>
#include <string>

#include "apiclient/stratova_common.h"

namespace apiclient {

struct AppSpace {
  std::string ID{};
  std::string Name{};
  bool Shield = false;
};

struct App {
  bool Acm = false;
  IDName BuildStack{};  // "build_stack"
  std::string CreatedAt{};
  std::string GitURL{};  // "git_url"
  std::string ID{};
  std::optional<bool> InternalRouting{};  // "internal_routing"
  bool Maintenance = false;
  std::string Name{};
  std::optional<IDName> Organization{};
  IDName Region{};
  std::optional<AppSpace> Space{};
  std::string UpdatedAt{};
  std::string WebURL{};  // "web_url"
};

struct AppCreateOpts {
  std::optional<std::string> Name{};
  std::optional<std::string> Region{};
  std::optional<std::string> Stack{};
};

struct AppUpdateOpts {
  std::optional<std::string> BuildStack{};  // "build_stack"
  std::optional<bool> Maintenance{};
  std::optional<std::string> Name{};
};

struct TeamApp {
  bool Acm = false;
  IDName BuildStack{};
  std::string GitURL{};
  std::string ID{};
  std::optional<bool> InternalRouting{};
  bool Locked = false;
  std::string Name{};
  IDName Region{};
  std::optional<AppSpace> Space{};
  std::optional<IDName> Team{};
  std::string WebURL{};
};

struct TeamAppCreateOpts {
  std::optional<bool> InternalRouting{};  // "internal_routing"
  std::optional<bool> Locked{};
  std::optional<std::string> Name{};
  std::optional<bool> Personal{};
  std::optional<std::string> Region{};
  std::optional<std::string> Space{};
  std::optional<std::string> Stack{};
  std::optional<std::string> Team{};
};

}  // namespace apiclient
