// A log drain: both configured attributes force replacement, so there is no
// update. The resource ID is the platform's identifier of the drain.
#include "stratova/resource_stratova_drain.h"

#include <string>

#include "apiclient/url.h"
#include "base/format.h"
#include "base/log.h"
#include "framework/resource_data.h"
#include "framework/schema.h"
#include "stratova/config.h"
#include "stratova/drain_create.h"
#include "stratova/helper.h"
#include "stratova/resource_declaration.h"

namespace stratova {
namespace {

using framework::Attribute;
using framework::ResourceData;
using framework::Schema;

Schema drainSchema() {
  return Schema{
      {"url", Attribute::String().Required().ForcesReplacement().Description(
                  "The destination of the log stream, such as syslog+tls://logs.example.com:6514. "
                  "Changing it replaces the drain.")},
      {"app", Attribute::String().Required().ForcesReplacement().Description(
                  "The name or identifier of the app whose logs are forwarded. Changing it "
                  "replaces the drain.")},
      {"token",
       Attribute::String().Computed().Description("The token the platform assigned to the drain.")},
  };
}

// `err` of a lookup by `key` with the key's credentials masked where its text
// quotes it (a drain's URL as a path segment of the request, say).
base::Error withKeyMasked(const base::Error& err, const std::string& key) {
  const std::string masked = apiclient::RedactURLSecrets(key);
  if (masked == key) return err;
  std::string text = err.message();
  for (const auto& [secret, shown] :
       {std::pair(apiclient::PathEscape(key), apiclient::PathEscape(masked)),
        std::pair(key, masked)}) {
    for (size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + shown.size())) {
      text.replace(at, secret.size(), shown);
    }
  }
  return base::Error::Wrap(std::move(text), err);
}

// url and token as the platform reports them.
void setDrainDetails(ResourceData& d, const apiclient::LogDrain& drain) {
  d.SetAllOrWarn({{"url", drain.URL}, {"token", drain.Token}});
}

// A new app may not have its log channel yet; createLogDrain waits for it.
base::Error resourceStratovaDrainCreate(ResourceData& d, const Config& config) {
  const std::string app = d.GetString("app");
  const std::string url = d.GetString("url");
  // The destination may hold a user, a password or a token.
  base::Logf("[DEBUG] Drain create configuration: {}, {}", base::Quote(app),
             base::Quote(apiclient::RedactURLSecrets(url)));

  auto drain = createLogDrain(*config.Api, app, {.URL = url}, config.clock());
  if (!drain.ok()) return drain.error();

  d.SetId(drain->ID);
  setDrainDetails(d, *drain);
  base::Logf("[INFO] Drain ID: {}", d.Id());
  return {};
}

// A drain that is gone keeps failing the refresh: it stays in state until it
// is removed from there by hand.
base::Error resourceStratovaDrainRead(ResourceData& d, const Config& config) {
  auto drain = config.Api->LogDrainInfo(d.GetString("app"), d.Id());
  if (!drain.ok()) return base::Error::WrapPrefix("Error retrieving drain", drain.error());
  setDrainDetails(d, *drain);
  return {};
}

base::Error resourceStratovaDrainDelete(ResourceData& d, const Config& config) {
  base::Logf("[INFO] Deleting drain: {}", d.Id());
  if (auto deleted = config.Api->LogDrainDelete(d.GetString("app"), d.Id()); !deleted.ok()) {
    return base::Error::WrapPrefix("Error deleting drain", deleted.error());
  }
  return {};
}

// "<app>:<drain>", the drain by any key the platform finds it by; the read
// that follows fills in url and token.
base::Error resourceStratovaDrainImport(ResourceData& d, const Config& config) {
  auto parts = parseCompositeID(d.Id());
  if (!parts.ok()) return parts.error();
  const auto& [app, drain_key] = *parts;

  auto drain = config.Api->LogDrainInfo(app, drain_key);
  if (!drain.ok()) return withKeyMasked(drain.error(), drain_key);

  d.SetId(drain->ID);
  return d.Set("app", app);
}

}  // namespace

framework::Resource resourceStratovaDrain() {
  return makeResource({
      .schema = drainSchema(),
      .create = resourceStratovaDrainCreate,
      .read = resourceStratovaDrainRead,
      .del = resourceStratovaDrainDelete,
      .importer = importWith(resourceStratovaDrainImport),
      .description = "Forwards an app's log stream to a URL (a log drain); the create retries "
                     "while a new app has no log channel yet.",
      .import_note =
          "The import ID is the app's name or identifier and the drain's URL, token or identifier "
          "joined by a colon, as `my-app:01234567-89ab-cdef-0123-456789abcdef`.",
  });
}

}  // namespace stratova
