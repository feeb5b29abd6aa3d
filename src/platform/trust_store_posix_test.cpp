// The trust store of a program that carries its own TLS library: each
// distribution's layout of certificates, in a folder standing in for "/".
#include "platform/trust_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

struct Layout {
  const char* name;
  std::vector<std::string> files;                               // bundles and certificates
  std::vector<std::string> dirs;                                // empty folders
  std::vector<std::pair<std::string, std::string>> links;       // path, target
  std::string cert_file;                                        // SSL_CERT_FILE
  std::string cert_dir;                                         // SSL_CERT_DIR
  std::string want_file;                                        // below the root, or as given
  std::string want_dir;
};

// Test names and failures show the layout's name, not its bytes.
void PrintTo(const Layout& layout, std::ostream* os) { *os << layout.name; }

const Layout kLayouts[] = {
    {.name = "Debian",
     .files = {"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs/4042bcee.0"},
     .want_file = "/etc/ssl/certs/ca-certificates.crt",
     .want_dir = "/etc/ssl/certs"},
    // /etc/ssl/certs is a link to the folder that holds the bundle, under
    // another name than Debian's.
    {.name = "Fedora",
     .files = {"/etc/pki/tls/certs/ca-bundle.crt"},
     .links = {{"/etc/ssl/certs", "../pki/tls/certs"}},
     .want_file = "/etc/pki/tls/certs/ca-bundle.crt",
     .want_dir = "/etc/ssl/certs"},
    {.name = "openSUSE",
     .files = {"/etc/ssl/ca-bundle.pem"},
     .dirs = {"/etc/ssl/certs"},
     .want_file = "/etc/ssl/ca-bundle.pem",
     .want_dir = "/etc/ssl/certs"},
    {.name = "CentOS7",
     .files = {"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"},
     .links = {{"/etc/pki/tls/certs/ca-bundle.crt", "/nonexistent/tls-ca-bundle.pem"}},
     .want_file = "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
     .want_dir = "/etc/pki/tls/certs"},
    // Alpine's cert.pem is a link to its own bundle: the first name wins.
    {.name = "Alpine",
     .files = {"/etc/ssl/certs/ca-certificates.crt"},
     .links = {{"/etc/ssl/cert.pem", "certs/ca-certificates.crt"}},
     .want_file = "/etc/ssl/certs/ca-certificates.crt",
     .want_dir = "/etc/ssl/certs"},
    {.name = "AlpineWithoutCaCertificates",
     .files = {"/etc/ssl/cert.pem"},
     .want_file = "/etc/ssl/cert.pem",
     .want_dir = ""},
    // A folder under a bundle's name is no bundle.
    {.name = "FolderNamedLikeABundle",
     .files = {"/etc/ssl/ca-bundle.pem"},
     .dirs = {"/etc/ssl/certs/ca-certificates.crt"},
     .want_file = "/etc/ssl/ca-bundle.pem",
     .want_dir = "/etc/ssl/certs"},
    {.name = "NoCertificates", .dirs = {"/etc"}, .want_file = "", .want_dir = ""},
    // Each variable replaces its own half only; the files they name are
    // not checked, as OpenSSL takes them as given.
    {.name = "CertFileGiven",
     .files = {"/etc/ssl/certs/ca-certificates.crt"},
     .cert_file = "/opt/corp/roots.pem",
     .want_file = "/opt/corp/roots.pem",
     .want_dir = "/etc/ssl/certs"},
    {.name = "CertDirGiven",
     .files = {"/etc/pki/tls/certs/ca-bundle.crt"},
     .cert_dir = "/opt/corp/hashed",
     .want_file = "/etc/pki/tls/certs/ca-bundle.crt",
     .want_dir = "/opt/corp/hashed"},
};

class TrustStoreTest : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("trust_store_test_" + std::to_string(::getpid()) + "_" + GetParam().name);
    fs::remove_all(root_);
    fs::create_directories(root_);
    for (const auto& dir : GetParam().dirs) fs::create_directories(Below(dir));
    for (const auto& file : GetParam().files) {
      fs::create_directories(Below(file).parent_path());
      std::ofstream(Below(file)) << "-----BEGIN CERTIFICATE-----\n";
    }
    for (const auto& [path, target] : GetParam().links) {
      fs::create_directories(Below(path).parent_path());
      // An absolute target points into the stand-in root too.
      fs::create_symlink(target.front() == '/' ? Below(target) : fs::path(target), Below(path));
    }
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path Below(const std::string& path) const { return root_.string() + path; }
  // The expected path: below the root when the layout provides it.
  std::string Want(const std::string& path, const std::string& given) const {
    if (path.empty() || path == given) return path;
    return Below(path).string();
  }

  fs::path root_;
};

TEST_P(TrustStoreTest, TakesTheDistributionsBundleAndFolderUnlessTheEnvironmentNamesThem) {
  const Layout& l = GetParam();
  TrustStore store = FindTrustStore(l.cert_file, l.cert_dir, root_.string());
  EXPECT_EQ(store.file, Want(l.want_file, l.cert_file));
  EXPECT_EQ(store.dir, Want(l.want_dir, l.cert_dir));
}

INSTANTIATE_TEST_SUITE_P(Layouts, TrustStoreTest, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform
