#include <sys/stat.h>

#include "platform/trust_store.h"

namespace platform {
namespace {

// In the order Go's crypto/x509 tries them: a machine with several (Alpine
// has both of its own) takes the first.
constexpr const char* kBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Arch, Gentoo, Alpine
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL 6 and later
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/pki/tls/cacert.pem",                            // OpenELEC
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // CentOS and RHEL 7
    "/etc/ssl/cert.pem",                                  // Alpine, the BSDs' layout
};
constexpr const char* kDirectories[] = {"/etc/ssl/certs", "/etc/pki/tls/certs"};

// Links followed: the bundles are often links into the package's own folder.
bool IsKind(const std::string& path, mode_t kind) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

template <size_t N>
std::string FirstOf(const char* const (&paths)[N], const std::string& root, mode_t kind) {
  for (const char* path : paths) {
    std::string full = root + path;
    if (IsKind(full, kind)) return full;
  }
  return "";
}

}  // namespace

TrustStore FindTrustStore(const std::string& cert_file, const std::string& cert_dir,
                          const std::string& root) {
  TrustStore store;
  store.file = !cert_file.empty() ? cert_file : FirstOf(kBundles, root, S_IFREG);
  store.dir = !cert_dir.empty() ? cert_dir : FirstOf(kDirectories, root, S_IFDIR);
  return store;
}

}  // namespace platform
