#include "formats/checksum.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <vector>

#include "platform/files.h"

namespace formats {

struct Sha256::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr);
}

Sha256::~Sha256() = default;

void Sha256::Update(const char* data, size_t n) { EVP_DigestUpdate(impl_->ctx, data, n); }

std::string Sha256::Checksum() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(impl_->ctx, digest, &length);
  static const char kHex[] = "0123456789abcdef";
  std::string out = "SHA256:";
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

base::Result<std::string> checksumFile(const std::string& path, const ChecksumMessages& messages) {
  auto file = platform::File::OpenForReading(path);
  if (!file.ok()) {
    return base::Error::Wrap(fmt::format(fmt::runtime(messages.opening), file.error().message()),
                             file.error());
  }
  Sha256 sha;
  std::vector<char> buf(1 << 20);
  for (;;) {
    auto n = file->Read(buf.data(), buf.size());
    if (!n.ok()) {
      return base::Error::Wrap(fmt::format(fmt::runtime(messages.reading), n.error().message()),
                               n.error());
    }
    if (*n == 0) break;
    sha.Update(buf.data(), *n);
  }
  if (auto err = file->Close()) return err;
  return sha.Checksum();
}

}  // namespace formats
