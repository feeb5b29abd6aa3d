// Records of the domains area: custom domains, SSL endpoints and log drains
// of an app (calls in stratova_domains.cpp). JSON member names in comments
// where they differ in spelling; std::optional marks "may be null" in answers.
#pragma once

#include <optional>
#include <string>

#include "apiclient/stratova_common.h"

namespace apiclient {

// A custom hostname of an app. "cname" is the DNS target the platform
// assigned, null when the hostname needs none.
struct Domain {
  std::optional<std::string> AcmStatus{};        // "acm_status"
  std::optional<std::string> AcmStatusReason{};  // "acm_status_reason"
  IDName App{};
  std::optional<std::string> CName{};  // "cname"
  std::string CreatedAt{};
  std::string Hostname{};
  std::string ID{};
  std::string Kind{};
  std::string Status{};
  std::string UpdatedAt{};
};

struct DomainCreateOpts {
  std::string Hostname{};
};

// A certificate chain installed on an app. The platform never returns the
// private key it was given.
struct SSLEndpoint {
  IDName App{};
  std::string CertificateChain{};  // "certificate_chain"
  std::string CName{};             // "cname"
  std::string CreatedAt{};
  std::string ID{};
  std::string Name{};
  std::string UpdatedAt{};
};

// Every member is always sent. PrivateKey is a secret: never log these
// records whole.
struct SSLEndpointCreateOpts {
  std::string CertificateChain{};  // "certificate_chain"
  std::string PrivateKey{};        // "private_key"
  bool Preprocess = false;
};

struct SSLEndpointUpdateOpts {
  std::string CertificateChain{};  // "certificate_chain"
  std::string PrivateKey{};        // "private_key"
  bool Preprocess = false;
  bool Rollback = false;
};

// The requests as the debug lines show them, without the private key: field
// names and values in braces, the chain quoted, for example
// {CertificateChain:"-----BEGIN ..." Preprocess:true Rollback:false}.
std::string Describe(const SSLEndpointCreateOpts& opts);
std::string Describe(const SSLEndpointUpdateOpts& opts);

// A destination the platform forwards an app's log stream to. "addon" names
// the add-on that provides the drain, null for a drain added by URL.
struct LogDrain {
  std::optional<IDName> Addon{};
  std::string CreatedAt{};
  std::string ID{};
  std::string Token{};
  std::string UpdatedAt{};
  std::string URL{};
};

struct LogDrainCreateOpts {
  std::string URL{};
};

}  // namespace apiclient
