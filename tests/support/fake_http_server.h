// A small HTTP/1.1 server for the fake platform: keep-alive connections, one
// thread per connection, Content-Length and chunked request bodies, and
// every header handed over untouched. (cpp-httplib 0.11 answers 416 to any
// Range header that is not a byte range before a handler sees it, and the
// platform's list calls send "Range: version ..; max=1,order=desc".)
// Optionally over TLS with a given certificate. Bodies are hashed as they
// arrive and kept only up to a size, so a gigabyte upload costs no memory.
// POSIX sockets and OpenSSL; test machinery only.
#pragma once

#include <cstdint>
#include <chrono>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fake {

// ASCII lower case, for the case-insensitive parts of HTTP (header names,
// some header values).
std::string Lower(std::string_view s);

struct ServerRequest {
  std::string method;
  std::string target;  // as sent: escaped path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // empty when the body was larger than kMaxKeptBody
  uint64_t body_size = 0;
  std::string body_sha256;  // lower-case hexadecimal digest of the body as sent
};

// Request bodies larger than this are hashed and counted, not kept.
inline constexpr uint64_t kMaxKeptBody = uint64_t{64} << 20;

// A server certificate and its private key, both PEM.
struct TlsIdentity {
  std::string certificate_pem;
  std::string private_key_pem;
};

// A fresh self-signed certificate (P-256, valid for a day) for the IP address
// `ip` and the name localhost, marked as its own authority so that a client
// can trust it directly.
TlsIdentity NewSelfSignedIdentity(const std::string& ip);

struct ServerResponse {
  int status = 200;
  std::string reason;  // empty: the standard phrase
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // No answer at all: the connection is closed instead, as a connection lost
  // on the way would be.
  bool drop_connection = false;
  // The head announces the whole body, but only this many bytes of it are
  // sent before the connection closes, as a connection reset mid-answer.
  std::optional<size_t> cut_body_at;
  // Above zero: the body is sent one byte at a time, this long apart, until
  // it is all sent or the client has gone.
  std::chrono::milliseconds trickle_interval{0};
  // With cut_body_at: the connection stays open after those bytes, the rest
  // never sent, until the client hangs up or the server stops, as a transfer
  // that stalled.
  bool stall_after_cut = false;
};

class HttpServer {
 public:
  using Handler = std::function<void(const ServerRequest&, ServerResponse&)>;

  // Binds `host`:`port` (0: any free port) and starts serving with `handler`,
  // which may be called from many threads at once. Throws std::runtime_error
  // when the address cannot be bound.
  // With `tls`, every connection is served over TLS with that identity.
  HttpServer(const std::string& host, int port, Handler handler,
             std::optional<TlsIdentity> tls = std::nullopt);
  // Stops accepting, closes every connection and joins their threads.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const;
  // Connections accepted so far, to tell a client that reuses its
  // connections from one that opens new ones.
  int connections_accepted() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fake
