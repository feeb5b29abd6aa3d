// An SSL endpoint. The platform never returns the private key, so the key in
// state is always the one last configured (empty after an import, which makes
// the next plan send it again). The resource ID is the platform's identifier
// of the endpoint.
#include "stratova/resource_stratova_cert.h"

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

// Builds the declaration of an SSL endpoint resource: a schema plus the operations that carry
// values between the resource data and the platform's API. Create and update send the configured
// chain and key, then finish with the read, which takes the chain, name and cname back from the
// platform. Create and import store the endpoint's identifier as the resource ID, and the read,
// update and delete pass it with `app` to find the endpoint, so both must be set before any of
// them runs.
Schema certSchema() {
  return Schema{
      {"app", Attribute::String().Required().ForcesReplacement().Description(
                  "The name or identifier of the app. Changing it replaces the endpoint.")},
      {"certificate_chain",
       Attribute::String().Required().Description(
           "The PEM text of the certificate chain; a change updates the endpoint in place.")},
      {"private_key", Attribute::String().Required().Sensitive().Description(
                          "The PEM text of the private key; a change updates the endpoint in "
                          "place, and the value is never shown or read back.")},
      {"cname",
       Attribute::String().Computed().Description(
           "The host name the app's domains should point at (CNAME) to use the endpoint.")},
      {"name", Attribute::String().Computed().Description("The endpoint's name on the platform.")},
  };
}

// Only the read goes through this wrapper. The import makes the same lookup directly, so its
// errors lack this prefix.
base::Result<apiclient::SSLEndpoint> resourceStratovaSSLCertRetrieve(
    const std::string& app, const std::string& id, const apiclient::Service& client) {
  auto endpoint = client.SSLEndpointInfo(app, id);
  if (!endpoint.ok()) return base::Error::WrapPrefix("Error retrieving SSL Cert", endpoint.error());
  return endpoint;
}

// Declared ahead because the create, defined before the read, ends by calling it.
base::Error resourceStratovaCertRead(ResourceData& d, const Config& config);

base::Error resourceStratovaCertCreate(ResourceData& d, const Config& config) {
  const std::string app = d.GetString("app");
  const apiclient::SSLEndpointCreateOpts opts{
      .CertificateChain = d.GetString("certificate_chain"),
      .PrivateKey = d.GetString("private_key"),
      .Preprocess = true,
  };
  base::Logf("[DEBUG] SSL Certificate create configuration: {}, {}", base::Quote(app),
             apiclient::Describe(opts));

  auto endpoint = config.Api->SSLEndpointCreate(app, opts);
  if (!endpoint.ok()) {
    return base::Error::WrapPrefix("Error creating SSL endpoint", endpoint.error());
  }
  d.SetId(endpoint->ID);
  base::Logf("[INFO] SSL Certificate ID: {}", d.Id());
  return resourceStratovaCertRead(d, config);
}

// The endpoint stays in state also when it is gone: the refresh fails.
base::Error resourceStratovaCertRead(ResourceData& d, const Config& config) {
  auto endpoint = resourceStratovaSSLCertRetrieve(d.GetString("app"), d.Id(), *config.Api);
  if (!endpoint.ok()) return endpoint.error();
  d.SetAllOrWarn({{"certificate_chain", endpoint->CertificateChain},
                  {"name", endpoint->Name},
                  {"cname", endpoint->CName}});
  return {};
}

// The chain and the key always go together, whichever of them changed.
base::Error resourceStratovaCertUpdate(ResourceData& d, const Config& config) {
  const std::string app = d.GetString("app");
  const apiclient::SSLEndpointUpdateOpts opts{
      .CertificateChain = d.GetString("certificate_chain"),
      .PrivateKey = d.GetString("private_key"),
      .Preprocess = true,
      .Rollback = false,
  };
  if (d.HasChange("certificate_chain") || d.HasChange("private_key")) {
    base::Logf("[DEBUG] SSL Certificate update configuration: {}, {}", base::Quote(app),
               apiclient::Describe(opts));
    if (auto updated = config.Api->SSLEndpointUpdate(app, d.Id(), opts); !updated.ok()) {
      return base::Error::WrapPrefix("Error updating SSL endpoint", updated.error());
    }
  }
  return resourceStratovaCertRead(d, config);
}

base::Error resourceStratovaCertDelete(ResourceData& d, const Config& config) {
  base::Logf("[INFO] Deleting SSL Cert: {}", d.Id());
  if (auto deleted = config.Api->SSLEndpointDelete(d.GetString("app"), d.Id()); !deleted.ok()) {
    return base::Error::WrapPrefix("Error deleting SSL Cert", deleted.error());
  }
  d.SetId("");
  return {};
}

// "<app>:<endpoint>", the endpoint by any key the platform finds it by; the
// read that follows fills in the chain, the name and the cname.
base::Error resourceStratovaCertImport(ResourceData& d, const Config& config) {
  // At this point the ID is still the import text: `my-app:endpoint-name` splits into app `my-app`
  // and key `endpoint-name`.
  auto parts = parseCompositeID(d.Id());
  if (!parts.ok()) return parts.error();
  // These names refer into `parts`, which must therefore live until `app` is stored at the end.
  const auto& [app, endpoint_key] = *parts;

  auto endpoint = config.Api->SSLEndpointInfo(app, endpoint_key);
  if (!endpoint.ok()) return endpoint.error();

  // Replaces the import text with the platform's identifier, the form the later operations pass as
  // the endpoint's ID.
  d.SetId(endpoint->ID);
  // The app is kept exactly as typed, name or identifier. A configuration that uses the other form
  // differs from it, and a difference in `app` means replacement.
  return d.Set("app", app);
}

}  // namespace

// An update operation is supplied because the chain and key can change without replacement.
framework::Resource resourceStratovaCert() {
  return makeResource({
      .schema = certSchema(),
      .create = resourceStratovaCertCreate,
      .read = resourceStratovaCertRead,
      .update = resourceStratovaCertUpdate,
      .del = resourceStratovaCertDelete,
      .importer = importWith(resourceStratovaCertImport),
      .description = "Installs an SSL certificate chain and its private key on an app as an SSL "
                     "endpoint; both can change in place.",
      .import_note = "The import ID is the app's name or identifier and the endpoint's name or "
                     "identifier joined by a colon, as `my-app:endpoint-name`.",
  });
}

}  // namespace stratova
