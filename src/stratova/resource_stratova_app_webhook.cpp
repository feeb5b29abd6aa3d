// The platform never reports a webhook's secret or authorization, so the
// state keeps what was last configured, and neither value is ever written to
// a log line. Create and update keep the configured values without reading
// them back; a refresh brings in the platform's url, level and include.
#include "stratova/resource_stratova_app_webhook.h"

#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "framework/resource_data.h"
#include "framework/schema.h"
#include "framework/validators.h"
#include "stratova/config.h"
#include "stratova/helper.h"
#include "stratova/resource_declaration.h"

namespace stratova {
namespace {

using framework::Attribute;
using framework::ResourceData;
using framework::Schema;

// The kinds of entities a webhook can include.
const std::vector<std::string> kWebhookEntities = {
    "api:addon-attachment", "api:addon",        "api:app",          "api:build",
    "api:collaborator",     "api:domain",       "api:dyno",         "api:formation",
    "api:release",          "api:sni-endpoint", "api:ssl-endpoint",
};

Schema appWebhookSchema() {
  const bool ignore_case = true;
  return Schema{
      {"app_id",
       Attribute::String().Required().ForcesReplacement().Description(
           "The name or identifier of the app to watch. Changing it replaces the webhook.")},
      {"level",
       Attribute::String()
           .Required()
           .WithValidation(framework::StringInSlice({"notify", "sync"}, ignore_case))
           .Description(
               "The delivery level, notify or sync (in any case); a change is applied in place.")},
      {"url", Attribute::String().Required().Description(
                  "The URL the platform delivers notifications to; a change is applied in place.")},
      {"include", Attribute::List(Attribute::String().WithValidation(
                                      framework::StringInSlice(kWebhookEntities, ignore_case)))
                      .Required()
                      .MinItems(1)
                      .Description("The kinds of entity to be notified about (at least one), each "
                                   "one of api:addon-attachment, api:addon, api:app, api:build, "
                                   "api:collaborator, api:domain, api:dyno, api:formation, "
                                   "api:release, api:sni-endpoint or api:ssl-endpoint, in any "
                                   "case; a change is applied in place.")},
      {"secret", Attribute::String().Optional().Sensitive().Description(
                     "The webhook's shared secret, given to the platform and never read back "
                     "from it; a change is applied in place.")},
      {"authorization", Attribute::String().Optional().Sensitive().Description(
                            "The value of the Authorization header sent with each notification, "
                            "never read back from the platform; a change is applied in place.")},
  };
}

// ---- Shared steps

// The configured `include`, in list order.
std::vector<std::string> getInclude(const ResourceData& d) { return d.GetStringList("include"); }

// The text attribute when set and not empty.
std::optional<std::string> nonEmpty(const ResourceData& d, const char* key) {
  auto [value, ok] = d.GetOk(key);
  if (!ok) return std::nullopt;
  return value.AsString();
}

void setWebhookDetails(ResourceData& d, const apiclient::AppWebhook& webhook) {
  d.SetAllOrWarn({
      {"url", webhook.URL},
      {"level", webhook.Level},
      {"include", webhook.Include},
  });
}

// ---- Create

base::Error resourceStratovaAppWebhookCreate(ResourceData& d, const Config& config) {
  apiclient::AppWebhookCreateOpts opts;
  opts.Level = d.GetString("level");
  opts.URL = d.GetString("url");
  opts.Include = getInclude(d);
  opts.Secret = nonEmpty(d, "secret");
  opts.Authorization = nonEmpty(d, "authorization");

  auto webhook = config.Api->AppWebhookCreate(getAppId(d), opts);
  if (!webhook.ok()) return webhook.error();
  d.SetId(webhook->ID);
  return {};
}

// ---- Read

base::Error resourceStratovaAppWebhookRead(ResourceData& d, const Config& config) {
  // A failure leaves the state as it was, also when the webhook is gone.
  auto webhook = config.Api->AppWebhookInfo(getAppId(d), d.Id());
  if (!webhook.ok()) return webhook.error();
  setWebhookDetails(d, *webhook);
  return {};
}

// ---- Update

// A secret or authorization removed from the configuration is not sent, so
// the platform keeps the one it has.
base::Error resourceStratovaAppWebhookUpdate(ResourceData& d, const Config& config) {
  d.Partial(true);

  apiclient::AppWebhookUpdateOpts opts;
  if (d.HasChange("level")) opts.Level = d.GetString("level");
  if (d.HasChange("url")) opts.URL = d.GetString("url");
  if (d.HasChange("include")) opts.Include = getInclude(d);
  if (d.HasChange("secret")) opts.Secret = nonEmpty(d, "secret");
  if (d.HasChange("authorization")) opts.Authorization = nonEmpty(d, "authorization");

  base::Log("[DEBUG] Updating Stratova webhook...");
  if (auto updated = config.Api->AppWebhookUpdate(getAppId(d), d.Id(), opts); !updated.ok()) {
    return updated.error();
  }
  d.Partial(false);
  return {};
}

// ---- Delete

base::Error resourceStratovaAppWebhookDelete(ResourceData& d, const Config& config) {
  if (auto deleted = config.Api->AppWebhookDelete(getAppId(d), d.Id()); !deleted.ok()) {
    return deleted.error();
  }
  d.SetId("");
  return {};
}

// ---- Import

// The import ID is "<app>:<webhook>". `app_id` becomes the app's platform
// identifier, also when the import named the app by its name.
base::Error resourceStratovaAppWebhookImport(ResourceData& d, const Config& config) {
  auto parts = parseCompositeID(d.Id());
  if (!parts.ok()) return parts.error();
  const auto& [app, webhook_identity] = *parts;

  auto webhook = config.Api->AppWebhookInfo(app, webhook_identity);
  if (!webhook.ok()) return webhook.error();

  d.SetId(webhook->ID);
  d.SetAllOrWarn({{"app_id", webhook->App.ID}});
  setWebhookDetails(d, *webhook);
  return {};
}

}  // namespace

framework::Resource resourceStratovaAppWebhook() {
  return makeResource({
      .schema = appWebhookSchema(),
      .create = resourceStratovaAppWebhookCreate,
      .read = resourceStratovaAppWebhookRead,
      .update = resourceStratovaAppWebhookUpdate,
      .del = resourceStratovaAppWebhookDelete,
      .importer = importWith(resourceStratovaAppWebhookImport),
      .description = "Subscribes a URL to notifications about chosen kinds of changes to one app.",
      .import_note =
          "The import ID is the app's name or identifier and the webhook's identifier joined by a "
          "colon, as `my-app:01234567-89ab-cdef-0123-456789abcdef`. An import records `app_id` as "
          "the app's identifier: give the app by identifier in the configuration of an imported "
          "webhook, since its name otherwise plans a new webhook.",
  });
}

}  // namespace stratova
