/*
 * Makes the TLS material for the plug-in with OpenSSL. GenerateCertificate builds a key, fills in
 * a certificate, signs it with that same key and returns it as PEM and DER, with the key as PEM.
 * ParseCertificatePool normalises PEM text received from elsewhere, and Base64NoPadding encodes
 * raw bytes as text. Smart pointers own the OpenSSL objects, so early error returns release them.
 */
#include "plugin/auto_mtls.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace plugin {
namespace {

constexpr const char* kOrganisation = "Quorvane Stratova plug-in";
// 946,080,000 seconds, or 30 years of 365 days, which still fits a 32-bit long.
constexpr long kValidSeconds = 262800L * 3600L;

// Takes the free function as a template argument, so the deleter is an empty type that needs no
// function pointer stored in each unique_ptr.
template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

std::string OpenSslError(const char* what) {
  // Takes the oldest entry off this thread's error queue. With an empty queue the message is
  // `what` alone.
  unsigned long code = ERR_get_error();
  char buf[256] = {};
  if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
  return std::string(what) + (code != 0 ? std::string(": ") + buf : std::string());
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // Copies the text, because `data` points into memory that the BIO owns and frees.
  return std::string(data, static_cast<size_t>(n));
}

bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is passed as both issuer and subject because it signs itself.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  // X509_add_ext stores its own copy, so `ext` is freed whether or not adding succeeds; -1 appends
  // it at the end.
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

}  // namespace

base::Result<Certificate> GenerateCertificate() {
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521"));
  if (!key) return base::Error::New(OpenSslError("generating P-521 key"));

  X509Ptr cert(X509_new());
  // Version numbers count from zero, so 2 means X.509 v3, the version that allows extensions.
  if (!cert || X509_set_version(cert.get(), 2) != 1) {
    return base::Error::New(OpenSslError("creating certificate"));
  }
  BnPtr serial(BN_new());
  if (!serial || BN_rand(serial.get(), 128, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
    return base::Error::New(OpenSslError("drawing serial number"));
  }
  // Points into the certificate and is not freed separately.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(kOrganisation), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Copies the name, so this has to follow the entries added above; equal issuer and subject mark
  // the certificate as self-signed.
  X509_set_issuer_name(cert.get(), name);
  // Starting 30 seconds early tolerates a peer whose clock is slightly behind. Both limits are
  // counted from now, not from each other.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -30);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidSeconds);
  X509_set_pubkey(cert.get(), key.get());
  if (!AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(cert.get(), NID_key_usage,
                    "critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign") ||
      !AddExtension(cert.get(), NID_ext_key_usage, "clientAuth,serverAuth") ||
      !AddExtension(cert.get(), NID_subject_alt_name, "DNS:localhost")) {
    return base::Error::New(OpenSslError("adding certificate extensions"));
  }
  // Comes last, since the signature covers all the fields set above and a later change would
  // invalidate it. The result is the signature's length, or 0 on failure.
  if (X509_sign(cert.get(), key.get(), EVP_sha512()) == 0) {
    return base::Error::New(OpenSslError("signing certificate"));
  }

  Certificate out;
  BioPtr cert_bio(BIO_new(BIO_s_mem()));
  BioPtr key_bio(BIO_new(BIO_s_mem()));
  // The traditional form yields the "EC PRIVATE KEY" block; the plain writer would produce a
  // PKCS#8 "PRIVATE KEY" block.
  if (PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey_traditional(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                           nullptr) != 1) {
    return base::Error::New(OpenSslError("encoding certificate"));
  }
  out.cert_pem = BioText(cert_bio.get());
  out.key_pem = BioText(key_bio.get());
  unsigned char* der = nullptr;
  // With a null `der`, i2d_X509 allocates the buffer itself, so it is released with OPENSSL_free
  // after copying.
  int der_len = i2d_X509(cert.get(), &der);
  if (der_len <= 0) return base::Error::New(OpenSslError("encoding certificate"));
  out.der.assign(reinterpret_cast<char*>(der), static_cast<size_t>(der_len));
  OPENSSL_free(der);
  return out;
}

std::string ParseCertificatePool(const std::string& pem) {
  BioPtr in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  BioPtr out(BIO_new(BIO_s_mem()));
  int found = 0;
  for (;;) {
    X509Ptr cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    // The end of the input and a certificate that does not parse both stop the loop; those read
    // before it are kept.
    if (!cert) break;
    if (PEM_write_bio_X509(out.get(), cert.get()) == 1) ++found;
  }
  // Reaching the end leaves an error in the queue, which a later OpenSslError would otherwise
  // report as its own cause.
  ERR_clear_error();
  return found > 0 ? BioText(out.get()) : std::string();
}

std::string Base64NoPadding(const std::string& bytes) {
  // Four characters per started group of three bytes, plus the null that EVP_EncodeBlock appends.
  // Five bytes reserve 9, encode to 8, and lose one '=' to leave 7.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

}  // namespace plugin
