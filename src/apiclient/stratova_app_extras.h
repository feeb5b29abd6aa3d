// Records of the app extras: app features, app webhooks and formations.
// Included by apiclient/stratova.h; builds on the shared records
// (IDName) of stratova_common.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apiclient/stratova_common.h"

namespace apiclient {

// One platform feature of one app. Every app has every feature; only
// "enabled" can be changed.
struct AppFeature {
  std::string CreatedAt{};
  std::string Description{};
  std::string DisplayName{};  // "display_name"
  std::string DocURL{};       // "doc_url"
  bool Enabled = false;
  std::string FeedbackEmail{};  // "feedback_email"
  std::string ID{};
  std::string Name{};
  std::string State{};
  std::string UpdatedAt{};
};

struct AppFeatureUpdateOpts {
  bool Enabled = false;  // always sent
};

// A webhook subscription as the platform answers it: never with its secret
// or its authorization.
struct AppWebhook {
  IDName App{};
  std::string CreatedAt{};
  std::string ID{};
  std::vector<std::string> Include{};
  std::string Level{};
  std::string UpdatedAt{};
  std::string URL{};
};

struct AppWebhookCreateOpts {
  std::optional<std::string> Authorization{};
  std::vector<std::string> Include{};
  std::string Level{};
  std::optional<std::string> Secret{};
  std::string URL{};
};

struct AppWebhookUpdateOpts {
  std::optional<std::string> Authorization{};
  std::optional<std::vector<std::string>> Include{};
  std::optional<std::string> Level{};
  std::optional<std::string> Secret{};
  std::optional<std::string> URL{};
};

// The dynos of one process type of an app: how many, of which size.
struct Formation {
  IDName App{};
  std::string Command{};
  std::string CreatedAt{};
  std::string ID{};
  int64_t Quantity = 0;
  std::string Size{};
  std::string Type{};
  std::string UpdatedAt{};
};

struct FormationUpdateOpts {
  std::optional<int64_t> Quantity{};
  std::optional<std::string> Size{};
};

}  // namespace apiclient
