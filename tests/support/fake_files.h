// Local files for the build and slug tests: a scratch directory per test,
// files with chosen content, permission bits and modification times, and
// the independent readers the checks use (GNU tar, OpenSSL's SHA-256).
#pragma once

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return (path_ / rel).string(); }
  // Writes `content` at `rel` (parents made) with the mode and time given.
  std::string Write(const std::string& rel, const std::string& content, mode_t mode = 0644,
                    time_t mtime = 1700000000) const;
  // Sets the modification time of `rel` (not following a link).
  void Touch(const std::string& rel, time_t mtime) const;
  // The names directly inside `rel`, sorted.
  std::vector<std::string> List(const std::string& rel = "") const;

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::string& path);
// Standard output of a shell command.
std::string Shell(const std::string& command);
// "SHA256:" and the lower-case hexadecimal digest, computed with OpenSSL.
std::string Sha256Checksum(const std::string& bytes);
// `tar -tv` of a gzip-compressed tar archive held in memory, with numeric
// owners and full UTC times, one line per entry; or tar's complaint.
std::string TarListing(const std::string& archive);

}  // namespace testsupport
