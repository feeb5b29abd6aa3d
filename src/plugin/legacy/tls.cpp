#include "plugin/legacy/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "base/mutex.h"
#include "platform/process.h"
#include "platform/socket.h"

namespace plugin::legacy {
namespace {

std::string TlsError(const char* what) {
  unsigned long code = ERR_get_error();
  char buf[256] = {};
  if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return std::string(what) + (code != 0 ? std::string(": ") + buf : std::string());
}

bool LoadIdentity(SSL_CTX* ctx, const TlsIdentity& id) {
  BIO* cert_bio = BIO_new_mem_buf(id.cert_pem.data(), static_cast<int>(id.cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new_mem_buf(id.key_pem.data(), static_cast<int>(id.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  const bool ok = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(ctx, cert) == 1 &&
                  SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

// An empty pool trusts nobody: the peer's certificate never verifies.
void LoadTrust(SSL_CTX* ctx, const std::string& pem) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  for (;;) {
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    if (cert == nullptr) break;
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
  }
  BIO_free(bio);
  ERR_clear_error();
}

// One SSL object is used by the session's reading thread and by its writers;
// OpenSSL allows one call at a time, so calls take turns under a mutex and
// wait for the socket outside it (the socket is non-blocking).
class TlsConn final : public Conn {
 public:
  TlsConn(SSL* ssl, int fd) : ssl_(ssl), fd_(fd) {}
  ~TlsConn() override {
    SSL_free(ssl_);
    platform::CloseDescriptor(fd_);
  }

  base::Result<size_t> Read(char* buf, size_t n) override {
    for (;;) {
      int err = 0;
      {
        base::MutexLock lock(mu_);
        if (shut_) return size_t{0};
        const int got = SSL_read(ssl_, buf, static_cast<int>(std::min<size_t>(n, 1 << 30)));
        if (got > 0) return static_cast<size_t>(got);
        err = SSL_get_error(ssl_, got);
      }
      if (err == SSL_ERROR_ZERO_RETURN) return size_t{0};
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        platform::WaitSocket(fd_, err == SSL_ERROR_WANT_WRITE);
        continue;
      }
      ERR_clear_error();
      return base::Error::New("TLS read failed");
    }
  }

  bool WriteAll(std::string_view data) override {
    while (!data.empty()) {
      int err = 0;
      {
        base::MutexLock lock(mu_);
        if (shut_) return false;
        const int put =
            SSL_write(ssl_, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 30)));
        if (put > 0) {
          data.remove_prefix(static_cast<size_t>(put));
          continue;
        }
        err = SSL_get_error(ssl_, put);
      }
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        platform::WaitSocket(fd_, err == SSL_ERROR_WANT_WRITE);
        continue;
      }
      ERR_clear_error();
      return false;
    }
    return true;
  }

  // The close-notify alert ends our direction; TLS lets the peer go on
  // writing, and us reading, after it.
  void CloseWrite() override {
    for (;;) {
      int err = 0;
      {
        base::MutexLock lock(mu_);
        if (shut_) return;
        const int done = SSL_shutdown(ssl_);
        if (done >= 0) return;
        err = SSL_get_error(ssl_, done);
      }
      // Only a full socket is waited for: a shutdown called again once the
      // alert is out would read (and drop) what the peer still sends.
      if (err == SSL_ERROR_WANT_WRITE) {
        platform::WaitSocket(fd_, /*for_write=*/true);
        continue;
      }
      ERR_clear_error();
      return;
    }
  }

  void Shutdown() override {
    {
      base::MutexLock lock(mu_);
      shut_ = true;
    }
    platform::SocketShutdown(fd_);
  }

 private:
  base::Mutex mu_;
  SSL* ssl_;
  int fd_;
  bool shut_ QV_GUARDED_BY(mu_) = false;
};

}  // namespace

base::Result<std::shared_ptr<TlsContext>> TlsContext::ForServer(const TlsIdentity& identity) {
  std::shared_ptr<TlsContext> c(new TlsContext());
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return base::Error::New(TlsError("creating the TLS context"));
  c->ctx_ = ctx;
  c->server_ = true;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (!LoadIdentity(ctx, identity)) return base::Error::New(TlsError("loading the certificate"));
  LoadTrust(ctx, identity.trusted_pem);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  return c;
}

base::Result<std::shared_ptr<TlsContext>> TlsContext::ForClient(const TlsIdentity& identity) {
  std::shared_ptr<TlsContext> c(new TlsContext());
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return base::Error::New(TlsError("creating the TLS context"));
  c->ctx_ = ctx;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (!identity.cert_pem.empty() && !LoadIdentity(ctx, identity)) {
    return base::Error::New(TlsError("loading the certificate"));
  }
  LoadTrust(ctx, identity.trusted_pem);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return c;
}

TlsContext::~TlsContext() { SSL_CTX_free(static_cast<SSL_CTX*>(ctx_)); }

base::Result<std::unique_ptr<Conn>> TlsContext::Wrap(int fd) const {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1) {
    SSL_free(ssl);
    platform::CloseDescriptor(fd);
    return base::Error::New(TlsError("creating the TLS connection"));
  }
  if (!server_) SSL_set_tlsext_host_name(ssl, "localhost");
  const int done = server_ ? SSL_accept(ssl) : SSL_connect(ssl);
  if (done != 1) {
    std::string message = TlsError("TLS handshake failed");
    SSL_free(ssl);
    platform::CloseDescriptor(fd);
    return base::Error::New(message);
  }
  if (!platform::SetNonBlocking(fd)) {
    SSL_free(ssl);
    platform::CloseDescriptor(fd);
    return base::Error::New("TLS connection: cannot make the socket non-blocking");
  }
  return std::unique_ptr<Conn>(std::make_unique<TlsConn>(ssl, fd));
}

base::Result<std::unique_ptr<Conn>> DialLoopback(int port, const TlsContext* tls) {
  const int fd = platform::ConnectLoopback(port);
  if (fd < 0) return base::Error::New("cannot connect to the plug-in");
  if (tls != nullptr) return tls->Wrap(fd);
  return NewSocketConn(fd);
}

}  // namespace plugin::legacy
