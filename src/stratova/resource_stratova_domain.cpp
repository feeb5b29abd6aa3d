// A custom domain: both configured attributes force replacement, so there is
// no update. The resource ID is the platform's identifier of the domain.
#include "stratova/resource_stratova_domain.h"

#include <string>

#include "base/format.h"
#include "base/log.h"
#include "framework/resource_data.h"
#include "framework/schema.h"
#include "stratova/config.h"
#include "stratova/helper.h"
#include "stratova/resource_declaration.h"

namespace stratova {
namespace {

using framework::Attribute;
using framework::ResourceData;
using framework::Schema;

Schema domainSchema() {
  return Schema{
      {"hostname",
       Attribute::String().Required().ForcesReplacement().Description(
           "The custom host name, such as www.example.com. Changing it replaces the domain.")},
      {"app", Attribute::String().Required().ForcesReplacement().Description(
                  "The name or identifier of the app the host name serves. Changing it replaces "
                  "the domain.")},
      {"cname", Attribute::String().Computed().Description(
                    "The DNS target to point the host name at with a CNAME record.")},
  };
}

// hostname and cname as the platform reports them; no cname reads as "".
void setDomainDetails(ResourceData& d, const apiclient::Domain& domain) {
  d.SetAllOrWarn({{"hostname", domain.Hostname}, {"cname", domain.CName.value_or("")}});
}

base::Error resourceStratovaDomainCreate(ResourceData& d, const Config& config) {
  const std::string app = d.GetString("app");
  const std::string hostname = d.GetString("hostname");
  base::Logf("[DEBUG] Domain create configuration: {}, {}", base::Quote(app),
             base::Quote(hostname));

  auto domain = config.Api->DomainCreate(app, {.Hostname = hostname});
  if (!domain.ok()) return domain.error();

  d.SetId(domain->ID);
  setDomainDetails(d, *domain);
  base::Logf("[INFO] Domain ID: {}", d.Id());

  // Gives the platform time to settle the new domain before resources that
  // depend on it are created.
  sleepPostCreateDelay(config, config.PostDomainCreateDelay);
  return {};
}

// A domain that is gone keeps failing the refresh: it stays in state until
// it is removed from there by hand.
base::Error resourceStratovaDomainRead(ResourceData& d, const Config& config) {
  auto domain = config.Api->DomainInfo(d.GetString("app"), d.Id());
  if (!domain.ok()) return base::Error::WrapPrefix("Error retrieving domain", domain.error());
  setDomainDetails(d, *domain);
  return {};
}

base::Error resourceStratovaDomainDelete(ResourceData& d, const Config& config) {
  base::Logf("[INFO] Deleting Domain: {}", d.Id());
  if (auto deleted = config.Api->DomainDelete(d.GetString("app"), d.Id()); !deleted.ok()) {
    return base::Error::WrapPrefix("Error deleting domain", deleted.error());
  }
  return {};
}

// "<app>:<domain>", the domain by any key the platform finds it by (hostname
// or identifier); the read that follows fills in hostname and cname.
base::Error resourceStratovaDomainImport(ResourceData& d, const Config& config) {
  auto parts = parseCompositeID(d.Id());
  if (!parts.ok()) return parts.error();
  const auto& [app, domain_key] = *parts;

  auto domain = config.Api->DomainInfo(app, domain_key);
  if (!domain.ok()) return domain.error();

  d.SetId(domain->ID);
  return d.Set("app", app);
}

}  // namespace

framework::Resource resourceStratovaDomain() {
  return makeResource({
      .schema = domainSchema(),
      .create = resourceStratovaDomainCreate,
      .read = resourceStratovaDomainRead,
      .del = resourceStratovaDomainDelete,
      .importer = importWith(resourceStratovaDomainImport),
      .description = "Attaches a custom host name to an app and reports the DNS target the "
                     "platform assigns to it.",
      .import_note = "The import ID is the app's name or identifier and the domain's host name or "
                     "identifier joined by a colon, as `my-app:www.example.com`.",
  });
}

}  // namespace stratova
