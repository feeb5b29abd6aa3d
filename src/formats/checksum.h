// The checksum of local code for builds and slugs: "SHA256:" followed by the
// 64 lower-case hexadecimal digits of the SHA-256 digest of the bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/error.h"

namespace formats {

// An incremental SHA-256 over bytes fed in order. Not thread-safe.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const char* data, size_t n);
  // "SHA256:<hex>" of everything fed so far; ends the digest.
  std::string Checksum();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// How checksumFile words its failures, for the type whose file it reads.
struct ChecksumMessages {
  const char* opening;  // fmt text with one {}: "Error opening source.path: {}"
  const char* reading;  // "Error reading source for checksum: {}"
};

// The checksum of the whole content of the file at `path`. An error from
// closing the file is returned unchanged.
base::Result<std::string> checksumFile(const std::string& path, const ChecksumMessages& messages);

}  // namespace formats
