// The certificates that HTTPS connections to the platform and to storage
// trust. A program linked against its own TLS library cannot rely on that
// library's built-in paths: they name the folders of the machine it was built
// on, which other distributions lay out differently.
#pragma once

#include <string>

namespace platform {

// A PEM bundle and a directory of hashed certificates; an empty one leaves
// the TLS library's own default in place.
struct TrustStore {
  std::string file;
  std::string dir;
};

// `cert_file` and `cert_dir` (SSL_CERT_FILE and SSL_CERT_DIR, empty when
// unset) replace the system's bundle and directory, each on its own, as
// OpenSSL and Go programs take them. The system's are looked up below
// `root` (a test's stand-in for "/"):
// - POSIX: the first regular file of the bundles that Debian, Ubuntu, Arch
//   and Alpine (/etc/ssl/certs/ca-certificates.crt), Fedora and RHEL,
//   openSUSE, CentOS 7 and Alpine without its compatibility bundle install,
//   and the first directory of /etc/ssl/certs and /etc/pki/tls/certs;
// - Windows: none, as Schannel trusts the Windows certificate store (and a
//   directory of hashed certificates means nothing to it).
TrustStore FindTrustStore(const std::string& cert_file, const std::string& cert_dir,
                          const std::string& root = "");

// FindTrustStore of this process's environment and the root folder.
TrustStore SystemTrustStore();

}  // namespace platform
