// Automatic mutual TLS between host and plug-in: a fresh self-signed server
// certificate per process, and the pool of client certificates the host sent.
#pragma once

#include <string>

#include "base/error.h"

namespace plugin {

struct Certificate {
  std::string cert_pem;  // block "CERTIFICATE"
  std::string key_pem;   // block "EC PRIVATE KEY"
  std::string der;       // the certificate's DER bytes
};

// What one side of a mutually authenticated connection presents and accepts,
// under gRPC and under the legacy protocol alike.
struct TlsIdentity {
  std::string cert_pem;
  std::string key_pem;
  std::string trusted_pem;  // the certificates the peer's must chain to
};

// An ECDSA P-521 certificate: random 128-bit serial, common name and DNS name
// "localhost", one organisation, valid from 30 s before now for 262,800 hours,
// self-signed certificate authority with the key usages digital signature, key
// encipherment, key agreement and certificate signing and the extended key
// usages client and server authentication.
base::Result<Certificate> GenerateCertificate();

// The certificates found in `pem`, written back as PEM; empty when none parses.
std::string ParseCertificatePool(const std::string& pem);

// Standard Base64 without padding.
std::string Base64NoPadding(const std::string& bytes);

}  // namespace plugin
