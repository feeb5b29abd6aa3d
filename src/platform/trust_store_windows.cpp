#include "platform/trust_store.h"

namespace platform {

// Schannel verifies against the Windows certificate store unless a bundle is
// named; it has no use for a directory of hashed certificates.
TrustStore FindTrustStore(const std::string& cert_file, const std::string& /*cert_dir*/,
                          const std::string& /*root*/) {
  return TrustStore{.file = cert_file, .dir = ""};
}

}  // namespace platform
