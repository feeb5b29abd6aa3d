// The fake platform's TLS identity: a self-signed certificate made per run.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include "support/fake_http_server.h"

namespace fake {
namespace {

// Runs `write` against a memory buffer and returns the text. The bytes belong to the BIO, so they
// are copied into a string before it is freed on return. Any result but 1 counts as failure.
std::string ToPem(const std::function<int(BIO*)>& write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (write(bio.get()) != 1) throw std::runtime_error("fake platform: cannot write PEM");
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// The certificate is passed as both issuer and subject because it signs itself. X509_add_ext
// stores a copy, so the extension made here is still ours to free.
void AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) throw std::runtime_error("fake platform: bad certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Whether both halves of the certificate's ECDSA signature take the curve's
// full 32 bytes. Wine's crypt32 (which checks certificates for the Windows
// program's TLS under Wine) refuses a signature whose r or s is shorter, as
// happens in about one signature in 128.
bool SignatureHasFullLengthHalves(const X509* cert) {
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, cert);
  const unsigned char* der = signature->data;
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(
      d2i_ECDSA_SIG(nullptr, &der, signature->length), &ECDSA_SIG_free);
  return sig && BN_num_bytes(ECDSA_SIG_get0_r(sig.get())) == 32 &&
         BN_num_bytes(ECDSA_SIG_get0_s(sig.get())) == 32;
}

}  // namespace

TlsIdentity NewSelfSignedIdentity(const std::string& ip) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  if (!key || !cert) throw std::runtime_error("fake platform: cannot make a key");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("fake platform"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
  AddExtension(cert.get(), NID_subject_alt_name, ("IP:" + ip + ",DNS:localhost").c_str());
  // ECDSA signs with a fresh random number each time: signing again gives
  // other halves.
  for (int tries = 0;; ++tries) {
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
      throw std::runtime_error("fake platform: cannot sign the certificate");
    }
    if (SignatureHasFullLengthHalves(cert.get()) || tries == 100) break;
  }
  TlsIdentity identity;
  identity.certificate_pem = ToPem([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); });
  identity.private_key_pem = ToPem([&](BIO* b) {
    return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return identity;
}

}  // namespace fake
