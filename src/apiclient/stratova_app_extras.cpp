// App features, app webhooks and formations.
#include "apiclient/call.h"

namespace apiclient {

using json_codec::json;
using json_codec::Read;
using json_codec::Write;

// Declared in stratova_apps.cpp.
void Decode(const json& j, IDName& r);

void Decode(const json& j, AppFeature& r) {
  constexpr char kRecord[] = "AppFeature";
  Read(j, kRecord, "created_at", r.CreatedAt);
  Read(j, kRecord, "description", r.Description);
  Read(j, kRecord, "display_name", r.DisplayName);
  Read(j, kRecord, "doc_url", r.DocURL);
  Read(j, kRecord, "enabled", r.Enabled);
  Read(j, kRecord, "feedback_email", r.FeedbackEmail);
  Read(j, kRecord, "id", r.ID);
  Read(j, kRecord, "name", r.Name);
  Read(j, kRecord, "state", r.State);
  Read(j, kRecord, "updated_at", r.UpdatedAt);
}

void Decode(const json& j, AppWebhook& r) {
  constexpr char kRecord[] = "AppWebhook";
  Read(j, kRecord, "app", r.App);
  Read(j, kRecord, "created_at", r.CreatedAt);
  Read(j, kRecord, "id", r.ID);
  Read(j, kRecord, "include", r.Include);
  Read(j, kRecord, "level", r.Level);
  Read(j, kRecord, "updated_at", r.UpdatedAt);
  Read(j, kRecord, "url", r.URL);
}

void Decode(const json& j, Formation& r) {
  constexpr char kRecord[] = "Formation";
  Read(j, kRecord, "app", r.App);
  Read(j, kRecord, "command", r.Command);
  Read(j, kRecord, "created_at", r.CreatedAt);
  Read(j, kRecord, "id", r.ID);
  Read(j, kRecord, "quantity", r.Quantity);
  Read(j, kRecord, "size", r.Size);
  Read(j, kRecord, "type", r.Type);
  Read(j, kRecord, "updated_at", r.UpdatedAt);
}

void Encode(json& j, const AppFeatureUpdateOpts& o) { Write(j, "enabled", o.Enabled); }

void Encode(json& j, const AppWebhookCreateOpts& o) {
  Write(j, "authorization", o.Authorization);
  Write(j, "include", o.Include);
  Write(j, "level", o.Level);
  Write(j, "secret", o.Secret);
  Write(j, "url", o.URL);
}

void Encode(json& j, const AppWebhookUpdateOpts& o) {
  Write(j, "authorization", o.Authorization);
  Write(j, "include", o.Include);
  Write(j, "level", o.Level);
  Write(j, "secret", o.Secret);
  Write(j, "url", o.URL);
}

void Encode(json& j, const FormationUpdateOpts& o) {
  Write(j, "quantity", o.Quantity);
  Write(j, "size", o.Size);
}

base::Result<AppFeature> Service::AppFeatureInfo(std::string_view app_identity,
                                                 std::string_view feature_identity) const {
  return detail::Call<AppFeature>(
      *this, "GET", FormatPath("/apps/%v/features/%v", {app_identity, feature_identity}));
}

base::Result<AppFeature> Service::AppFeatureUpdate(std::string_view app_identity,
                                                   std::string_view feature_identity,
                                                   const AppFeatureUpdateOpts& opts) const {
  return detail::CallWith<AppFeature>(
      *this, "PATCH", FormatPath("/apps/%v/features/%v", {app_identity, feature_identity}), opts);
}

base::Result<AppWebhook> Service::AppWebhookCreate(std::string_view app_identity,
                                                   const AppWebhookCreateOpts& opts) const {
  return detail::CallWith<AppWebhook>(*this, "POST",
                                      FormatPath("/apps/%v/webhooks", {app_identity}), opts);
}

base::Result<AppWebhook> Service::AppWebhookDelete(std::string_view app_identity,
                                                   std::string_view webhook_identity) const {
  return detail::Call<AppWebhook>(
      *this, "DELETE", FormatPath("/apps/%v/webhooks/%v", {app_identity, webhook_identity}));
}

base::Result<AppWebhook> Service::AppWebhookInfo(std::string_view app_identity,
                                                 std::string_view webhook_identity) const {
  return detail::Call<AppWebhook>(
      *this, "GET", FormatPath("/apps/%v/webhooks/%v", {app_identity, webhook_identity}));
}

base::Result<AppWebhook> Service::AppWebhookUpdate(std::string_view app_identity,
                                                   std::string_view webhook_identity,
                                                   const AppWebhookUpdateOpts& opts) const {
  return detail::CallWith<AppWebhook>(
      *this, "PATCH", FormatPath("/apps/%v/webhooks/%v", {app_identity, webhook_identity}), opts);
}

base::Result<Formation> Service::FormationInfo(std::string_view app_identity,
                                               std::string_view formation_identity) const {
  return detail::Call<Formation>(
      *this, "GET", FormatPath("/apps/%v/formation/%v", {app_identity, formation_identity}));
}

base::Result<Formation> Service::FormationUpdate(std::string_view app_identity,
                                                 std::string_view formation_identity,
                                                 const FormationUpdateOpts& opts) const {
  return detail::CallWith<Formation>(
      *this, "PATCH", FormatPath("/apps/%v/formation/%v", {app_identity, formation_identity}),
      opts);
}

}  // namespace apiclient
