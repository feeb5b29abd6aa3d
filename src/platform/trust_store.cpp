#include "platform/trust_store.h"

#include "platform/process.h"

namespace platform {

TrustStore SystemTrustStore() {
  return FindTrustStore(GetEnv("SSL_CERT_FILE"), GetEnv("SSL_CERT_DIR"));
}

}  // namespace platform
