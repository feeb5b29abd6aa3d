// Records of the add-on area: add-ons and their attachments to apps (calls in
// stratova_addons.cpp). std::optional marks "left out when not set" in
// requests and "may be null" in answers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "apiclient/stratova_common.h"

namespace apiclient {

struct AddOnBilledPrice {
  int64_t Cents = 0;
  bool Contract = false;
  std::string Unit{};
};

struct AddOnBillingEntity {
  std::string ID{};
  std::string Name{};
  std::string Type{};
};

// An add-on: an instance of an add-on service under one of its plans,
// provisioned for one app. "state" is "provisioning" until the platform has
// finished, then "provisioned".
struct AddOn {
  std::vector<std::string> Actions{};
  IDName AddonService{};  // "addon_service"
  IDName App{};
  std::optional<AddOnBilledPrice> BilledPrice{};  // "billed_price"
  AddOnBillingEntity BillingEntity{};             // "billing_entity"
  std::vector<std::string> ConfigVars{};          // "config_vars"
  std::string CreatedAt{};
  std::string ID{};
  std::string Name{};
  IDName Plan{};
  std::string ProviderID{};  // "provider_id"
  std::string State{};
  std::string UpdatedAt{};
  std::optional<std::string> WebURL{};  // "web_url"
};

struct AddOnCreateAttachment {
  std::optional<std::string> Name{};
};

struct AddOnCreateOpts {
  std::optional<AddOnCreateAttachment> Attachment{};
  // Left out when absent or empty.
  std::optional<std::map<std::string, std::string>> Config{};
  std::optional<std::string> Confirm{};
  std::optional<std::string> Name{};
  std::string Plan{};
};

struct AddOnUpdateOpts {
  std::optional<std::string> Name{};
  // Always sent; the empty text keeps the plan.
  std::string Plan{};
};

struct AddOnAttachmentAddon {
  IDName App{};
  std::string ID{};
  std::string Name{};
};

// An add-on attached to an app (its own app or another) under a name.
struct AddOnAttachment {
  AddOnAttachmentAddon Addon{};
  IDName App{};
  std::string CreatedAt{};
  std::string ID{};
  std::optional<std::string> LogInputURL{};  // "log_input_url"
  std::string Name{};
  std::optional<std::string> Namespace{};
  std::string UpdatedAt{};
  std::optional<std::string> WebURL{};  // "web_url"
};

struct AddOnAttachmentCreateOpts {
  std::string Addon{};
  std::string App{};
  std::optional<std::string> Confirm{};
  std::optional<std::string> Name{};
  std::optional<std::string> Namespace{};
};

// The create requests as the debug lines show them: field names and values in
// braces, an absent value as the empty text, the config as a map prints with
// every value masked (it may hold passwords), for example
// {Config:map[size:xxxxx] Confirm:my-app Name: Plan:db:basic} and
// {Addon:a App:b Name:}.
std::string Describe(const AddOnCreateOpts& opts);
std::string Describe(const AddOnAttachmentCreateOpts& opts);

}  // namespace apiclient
