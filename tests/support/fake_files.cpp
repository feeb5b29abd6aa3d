/*
 * Creates real files in directories of their own and reads results back through outside tools.
 * Write makes the parents, then sets content, mode and time in that order; TarListing stores the
 * archive in a temporary ScratchDirectory and passes its path to Shell, so the file lives until
 * tar has finished.
 */
#include "support/fake_files.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>

namespace testsupport {

namespace fs = std::filesystem;

ScratchDirectory::ScratchDirectory() {
  static std::atomic<int> counter{0};
  // The process ID separates parallel test programs, the counter the objects within one. Leftovers
  // of an earlier process with the same ID are removed first.
  path_ = fs::temp_directory_path() /
          ("qv-delivery-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(path_);
  fs::create_directories(path_);
}

ScratchDirectory::~ScratchDirectory() {
  // With an error code the removal reports failure without throwing, which a destructor must not
  // do.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string ScratchDirectory::Write(const std::string& rel, const std::string& content, mode_t mode,
                                    time_t mtime) const {
  const fs::path p = path_ / rel;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
  ::chmod(p.c_str(), mode);
  // Comes last because writing the content would set the time anew; the temporary stream is
  // already closed here.
  Touch(rel, mtime);
  return p.string();
}

void ScratchDirectory::Touch(const std::string& rel, time_t mtime) const {
  const fs::path p = path_ / rel;
  const timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::vector<std::string> ScratchDirectory::List(const std::string& rel) const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path_ / rel))
    names.push_back(e.path().filename().string());
  // The order of directory iteration is unspecified.
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  // A shell that cannot be started gives an empty string; the exit status is not reported.
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string Sha256Checksum(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out = "SHA256:";
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

std::string TarListing(const std::string& archive) {
  ScratchDirectory dir;
  const std::string file = dir.Write("archive.tar.gz", archive);
  return Shell("TZ=UTC tar --numeric-owner --full-time -tvzf " + file + " 2>&1");
}

}  // namespace testsupport
