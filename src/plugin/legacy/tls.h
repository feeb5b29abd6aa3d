// TLS under the legacy protocol's sessions when automatic mutual TLS is on:
// the server certificate of the handshake, client certificates required and
// verified against the host's pool, TLS 1.2 at least. The client side is for
// hosts (the tests' host).
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "plugin/auto_mtls.h"
#include "plugin/legacy/mux.h"

namespace plugin::legacy {

class TlsContext {
 public:
  // The plug-in's side: the peer must present a certificate of the pool.
  static base::Result<std::shared_ptr<TlsContext>> ForServer(const TlsIdentity& identity);
  // The host's side: the server's certificate must be one of the pool.
  static base::Result<std::shared_ptr<TlsContext>> ForClient(const TlsIdentity& identity);
  ~TlsContext();

  // Runs the TLS handshake on the connected socket `fd` (owned from now on,
  // also on failure) and returns the connection over it.
  base::Result<std::unique_ptr<Conn>> Wrap(int fd) const;

 private:
  TlsContext() = default;
  void* ctx_ = nullptr;  // SSL_CTX
  bool server_ = false;
};

// A host's connection to the plug-in at 127.0.0.1:`port`, inside TLS when
// `tls` is given.
base::Result<std::unique_ptr<Conn>> DialLoopback(int port, const TlsContext* tls);

}  // namespace plugin::legacy
