// Custom domains, SSL endpoints and log drains.
#include "apiclient/call.h"
#include "apiclient/common_codec.h"
#include "base/format.h"

namespace apiclient {

using json_codec::json;
using json_codec::Read;
using json_codec::Write;

// AcmStatus, AcmStatusReason and CName are optional because the platform may answer null for them;
// test them before use. The embedded app goes through the shared IDName decoder.
void Decode(const json& j, Domain& r) {
  constexpr char kRecord[] = "Domain";
  Read(j, kRecord, "acm_status", r.AcmStatus);
  Read(j, kRecord, "acm_status_reason", r.AcmStatusReason);
  Read(j, kRecord, "app", r.App);
  Read(j, kRecord, "cname", r.CName);
  Read(j, kRecord, "created_at", r.CreatedAt);
  Read(j, kRecord, "hostname", r.Hostname);
  Read(j, kRecord, "id", r.ID);
  Read(j, kRecord, "kind", r.Kind);
  Read(j, kRecord, "status", r.Status);
  Read(j, kRecord, "updated_at", r.UpdatedAt);
}

// CName is a plain string here, whereas Domain has an optional one, so code handling both needs a
// different test for each. The record has no field for the private key, which travels only in the
// create and update requests.
void Decode(const json& j, SSLEndpoint& r) {
  constexpr char kRecord[] = "SSLEndpoint";
  Read(j, kRecord, "app", r.App);
  Read(j, kRecord, "certificate_chain", r.CertificateChain);
  Read(j, kRecord, "cname", r.CName);
  Read(j, kRecord, "created_at", r.CreatedAt);
  Read(j, kRecord, "id", r.ID);
  Read(j, kRecord, "name", r.Name);
  Read(j, kRecord, "updated_at", r.UpdatedAt);
}

// Addon is optional and may be null, while the token and URL are plain strings.
void Decode(const json& j, LogDrain& r) {
  constexpr char kRecord[] = "LogDrain";
  Read(j, kRecord, "addon", r.Addon);
  Read(j, kRecord, "created_at", r.CreatedAt);
  Read(j, kRecord, "id", r.ID);
  Read(j, kRecord, "token", r.Token);
  Read(j, kRecord, "updated_at", r.UpdatedAt);
  Read(j, kRecord, "url", r.URL);
}

// Hostname is a plain string and cannot express "not set", so the caller has to fill it before
// DomainCreate.
void Encode(json& j, const DomainCreateOpts& o) { Write(j, "hostname", o.Hostname); }

// Places the private key in the JSON body in clear text, so the encoded body needs the same care
// as the options: keep it out of logs.
void Encode(json& j, const SSLEndpointCreateOpts& o) {
  Write(j, "certificate_chain", o.CertificateChain);
  Write(j, "preprocess", o.Preprocess);
  Write(j, "private_key", o.PrivateKey);
}

// Not a partial update like AppUpdateOpts: none of the four fields is optional. A chain or key the
// caller leaves unfilled goes out as an empty string, not as a missing member, and an untouched
// Rollback goes out as false.
void Encode(json& j, const SSLEndpointUpdateOpts& o) {
  Write(j, "certificate_chain", o.CertificateChain);
  Write(j, "preprocess", o.Preprocess);
  Write(j, "private_key", o.PrivateKey);
  Write(j, "rollback", o.Rollback);
}

std::string Describe(const SSLEndpointCreateOpts& opts) {
  return base::FormatRecord({{"CertificateChain", base::Quote(opts.CertificateChain)},
                             {"Preprocess", opts.Preprocess ? "true" : "false"}});
}

std::string Describe(const SSLEndpointUpdateOpts& opts) {
  return base::FormatRecord({{"CertificateChain", base::Quote(opts.CertificateChain)},
                             {"Preprocess", opts.Preprocess ? "true" : "false"},
                             {"Rollback", opts.Rollback ? "true" : "false"}});
}

void Encode(json& j, const LogDrainCreateOpts& o) { Write(j, "url", o.URL); }

// The app is chosen by the path and the hostname by the body. The Domain in the answer holds the
// CName, if there is one, that DNS has to point to.
base::Result<Domain> Service::DomainCreate(std::string_view app_identity,
                                           const DomainCreateOpts& opts) const {
  return detail::CallWith<Domain>(*this, "POST", FormatPath("/apps/%v/domains", {app_identity}),
                                  opts);
}

// Needs both identities, since the path places the domain below its app; the answer is decoded as
// a Domain. DomainInfo uses the same path with GET.
base::Result<Domain> Service::DomainDelete(std::string_view app_identity,
                                           std::string_view domain_identity) const {
  return detail::Call<Domain>(*this, "DELETE",
                              FormatPath("/apps/%v/domains/%v", {app_identity, domain_identity}));
}

base::Result<Domain> Service::DomainInfo(std::string_view app_identity,
                                         std::string_view domain_identity) const {
  return detail::Call<Domain>(*this, "GET",
                              FormatPath("/apps/%v/domains/%v", {app_identity, domain_identity}));
}

// The path segment is "ssl-endpoints", with a hyphen, in all four endpoint calls; change them
// together.
base::Result<SSLEndpoint> Service::SSLEndpointCreate(std::string_view app_identity,
                                                     const SSLEndpointCreateOpts& opts) const {
  return detail::CallWith<SSLEndpoint>(
      *this, "POST", FormatPath("/apps/%v/ssl-endpoints", {app_identity}), opts);
}

base::Result<SSLEndpoint> Service::SSLEndpointDelete(std::string_view app_identity,
                                                     std::string_view endpoint_identity) const {
  return detail::Call<SSLEndpoint>(
      *this, "DELETE",
      FormatPath("/apps/%v/ssl-endpoints/%v", {app_identity, endpoint_identity}));
}

// Returns the certificate chain along with the names and times, but cannot give back the key that
// was installed.
base::Result<SSLEndpoint> Service::SSLEndpointInfo(std::string_view app_identity,
                                                   std::string_view endpoint_identity) const {
  return detail::Call<SSLEndpoint>(
      *this, "GET", FormatPath("/apps/%v/ssl-endpoints/%v", {app_identity, endpoint_identity}));
}

// Combines two identities in the path with a body, so argument order matters twice: app before
// endpoint, and both before the options. "demo" and "e1" give /apps/demo/ssl-endpoints/e1.
base::Result<SSLEndpoint> Service::SSLEndpointUpdate(std::string_view app_identity,
                                                     std::string_view endpoint_identity,
                                                     const SSLEndpointUpdateOpts& opts) const {
  return detail::CallWith<SSLEndpoint>(
      *this, "PATCH", FormatPath("/apps/%v/ssl-endpoints/%v", {app_identity, endpoint_identity}),
      opts);
}

// Sends just the destination URL. Add-on and token are not part of the request and are known only
// from the answer.
base::Result<LogDrain> Service::LogDrainCreate(std::string_view app_identity,
                                               const LogDrainCreateOpts& opts) const {
  return detail::CallWith<LogDrain>(*this, "POST",
                                    FormatPath("/apps/%v/log-drains", {app_identity}), opts);
}

// Takes the drain's own identity after the app's, not its destination URL; the answer is decoded
// as a LogDrain.
base::Result<LogDrain> Service::LogDrainDelete(std::string_view app_identity,
                                               std::string_view drain_identity) const {
  return detail::Call<LogDrain>(
      *this, "DELETE", FormatPath("/apps/%v/log-drains/%v", {app_identity, drain_identity}));
}

base::Result<LogDrain> Service::LogDrainInfo(std::string_view app_identity,
                                             std::string_view drain_identity) const {
  return detail::Call<LogDrain>(
      *this, "GET", FormatPath("/apps/%v/log-drains/%v", {app_identity, drain_identity}));
}

}  // namespace apiclient
