// Add-ons and add-on attachments.
#include "apiclient/call.h"
#include "apiclient/common_codec.h"
#include "base/format.h"

namespace apiclient {

using json_codec::json;
using json_codec::Read;
using json_codec::Write;

void Decode(const json& j, AddOnBilledPrice& r) {
  Read(j, "AddOn.billed_price", "cents", r.Cents);
  Read(j, "AddOn.billed_price", "contract", r.Contract);
  Read(j, "AddOn.billed_price", "unit", r.Unit);
}

void Decode(const json& j, AddOnBillingEntity& r) {
  Read(j, "AddOn.billing_entity", "id", r.ID);
  Read(j, "AddOn.billing_entity", "name", r.Name);
  Read(j, "AddOn.billing_entity", "type", r.Type);
}

void Decode(const json& j, AddOn& r) {
  constexpr char kRecord[] = "AddOn";
  Read(j, kRecord, "actions", r.Actions);
  Read(j, kRecord, "addon_service", r.AddonService);
  Read(j, kRecord, "app", r.App);
  Read(j, kRecord, "billed_price", r.BilledPrice);
  Read(j, kRecord, "billing_entity", r.BillingEntity);
  Read(j, kRecord, "config_vars", r.ConfigVars);
  Read(j, kRecord, "created_at", r.CreatedAt);
  Read(j, kRecord, "id", r.ID);
  Read(j, kRecord, "name", r.Name);
  Read(j, kRecord, "plan", r.Plan);
  Read(j, kRecord, "provider_id", r.ProviderID);
  Read(j, kRecord, "state", r.State);
  Read(j, kRecord, "updated_at", r.UpdatedAt);
  Read(j, kRecord, "web_url", r.WebURL);
}

void Decode(const json& j, AddOnAttachmentAddon& r) {
  Read(j, "AddOnAttachment.addon", "app", r.App);
  Read(j, "AddOnAttachment.addon", "id", r.ID);
  Read(j, "AddOnAttachment.addon", "name", r.Name);
}

void Decode(const json& j, AddOnAttachment& r) {
  constexpr char kRecord[] = "AddOnAttachment";
  Read(j, kRecord, "addon", r.Addon);
  Read(j, kRecord, "app", r.App);
  Read(j, kRecord, "created_at", r.CreatedAt);
  Read(j, kRecord, "id", r.ID);
  Read(j, kRecord, "log_input_url", r.LogInputURL);
  Read(j, kRecord, "name", r.Name);
  Read(j, kRecord, "namespace", r.Namespace);
  Read(j, kRecord, "updated_at", r.UpdatedAt);
  Read(j, kRecord, "web_url", r.WebURL);
}

void Encode(json& j, const AddOnCreateAttachment& o) { Write(j, "name", o.Name); }

void Encode(json& j, const AddOnCreateOpts& o) {
  Write(j, "attachment", o.Attachment);
  if (o.Config && !o.Config->empty()) Write(j, "config", *o.Config);
  Write(j, "confirm", o.Confirm);
  Write(j, "name", o.Name);
  Write(j, "plan", o.Plan);
}

void Encode(json& j, const AddOnUpdateOpts& o) {
  Write(j, "name", o.Name);
  Write(j, "plan", o.Plan);
}

void Encode(json& j, const AddOnAttachmentCreateOpts& o) {
  Write(j, "addon", o.Addon);
  Write(j, "app", o.App);
  Write(j, "confirm", o.Confirm);
  Write(j, "name", o.Name);
  Write(j, "namespace", o.Namespace);
}

std::string Describe(const AddOnCreateOpts& opts) {
  // Config values are the add-on service's options, passwords among them.
  std::map<std::string, std::string> config;
  if (opts.Config) {
    for (const auto& [key, value] : *opts.Config) config.emplace(key, "xxxxx");
  }
  return base::FormatRecord({{"Config", base::FormatMap(config)},
                             {"Confirm", opts.Confirm.value_or("")},
                             {"Name", opts.Name.value_or("")},
                             {"Plan", opts.Plan}});
}

std::string Describe(const AddOnAttachmentCreateOpts& opts) {
  return base::FormatRecord(
      {{"Addon", opts.Addon}, {"App", opts.App}, {"Name", opts.Name.value_or("")}});
}

base::Result<AddOn> Service::AddOnCreate(std::string_view app_identity,
                                         const AddOnCreateOpts& opts) const {
  return detail::CallWith<AddOn>(*this, "POST", FormatPath("/apps/%v/addons", {app_identity}),
                                 opts);
}

base::Result<AddOn> Service::AddOnDelete(std::string_view app_identity,
                                         std::string_view addon_identity) const {
  return detail::Call<AddOn>(*this, "DELETE",
                             FormatPath("/apps/%v/addons/%v", {app_identity, addon_identity}));
}

base::Result<AddOn> Service::AddOnInfo(std::string_view addon_identity) const {
  return detail::Call<AddOn>(*this, "GET", FormatPath("/addons/%v", {addon_identity}));
}

base::Result<AddOn> Service::AddOnInfoByApp(std::string_view app_identity,
                                            std::string_view addon_identity) const {
  return detail::Call<AddOn>(*this, "GET",
                             FormatPath("/apps/%v/addons/%v", {app_identity, addon_identity}));
}

base::Result<AddOn> Service::AddOnUpdate(std::string_view app_identity,
                                         std::string_view addon_identity,
                                         const AddOnUpdateOpts& opts) const {
  return detail::CallWith<AddOn>(
      *this, "PATCH", FormatPath("/apps/%v/addons/%v", {app_identity, addon_identity}), opts);
}

base::Result<AddOnAttachment> Service::AddOnAttachmentCreate(
    const AddOnAttachmentCreateOpts& opts) const {
  return detail::CallWith<AddOnAttachment>(*this, "POST", "/addon-attachments", opts);
}

base::Result<AddOnAttachment> Service::AddOnAttachmentDelete(
    std::string_view attachment_identity) const {
  return detail::Call<AddOnAttachment>(*this, "DELETE",
                                       FormatPath("/addon-attachments/%v", {attachment_identity}));
}

base::Result<AddOnAttachment> Service::AddOnAttachmentInfo(
    std::string_view attachment_identity) const {
  return detail::Call<AddOnAttachment>(*this, "GET",
                                       FormatPath("/addon-attachments/%v", {attachment_identity}));
}

}  // namespace apiclient
