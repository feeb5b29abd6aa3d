#include "support/fake_http_server.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <list>
#include <stdexcept>
#include <thread>

#include "base/mutex.h"
#include "platform/listener.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "support/fake_fuzz_capture.h"

namespace fake {

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast matters: std::tolower is undefined for negative values, which a plain char above 127
  // can have.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

namespace {

// The result is a view into the caller's text, so it must not outlive it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// An unlisted code gets the neutral word "Status". This is used when the handler gave no reason of
// its own.
const char* Reason(int code) {
  switch (code) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
  }
}

// One connection's bytes, plain or over TLS.
class Channel {
 public:
  Channel(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  // Bytes read (0 at the end or on failure).
  size_t Recv(char* buf, size_t n) {
    for (;;) {
      if (ssl_ != nullptr) {
        const int k = SSL_read(ssl_, buf, static_cast<int>(std::min<size_t>(n, 1 << 30)));
        return k > 0 ? static_cast<size_t>(k) : 0;
      }
      const long k = platform::SocketRead(fd_, buf, n);
      return k > 0 ? static_cast<size_t>(k) : 0;
    }
  }
  bool SendAll(std::string_view data) {
    while (!data.empty()) {
      if (ssl_ != nullptr) {
        const int k = SSL_write(ssl_, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 30)));
        if (k <= 0) return false;
        data.remove_prefix(static_cast<size_t>(k));
        continue;
      }
      return platform::SocketWriteAll(fd_, data);
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_;
};

// The SHA-256 and size of a body, and the body itself while it is small.
class BodyCollector {
 public:
  // A digest context serves a single body, so Serve makes a new collector for each request.
  BodyCollector() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~BodyCollector() { EVP_MD_CTX_free(ctx_); }
  BodyCollector(const BodyCollector&) = delete;
  BodyCollector& operator=(const BodyCollector&) = delete;

  // Digest and size cover the whole body, whatever is kept of it. Once the size passes
  // kMaxKeptBody the text is dropped entirely, not truncated, and stays empty because the size
  // never falls.
  void Add(std::string& body, const char* data, size_t n) {
    EVP_DigestUpdate(ctx_, data, n);
    size_ += n;
    if (size_ <= kMaxKeptBody) {
      body.append(data, n);
    } else {
      body.clear();
      body.shrink_to_fit();
    }
  }
  // Called once, after the last byte, since finalizing ends the digest. A request without a body
  // gets the digest of empty input and size 0.
  void Finish(ServerRequest& req) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, digest, &len);
    static const char kHex[] = "0123456789abcdef";
    req.body_sha256.clear();
    for (unsigned int i = 0; i < len; ++i) {
      req.body_sha256.push_back(kHex[digest[i] >> 4]);
      req.body_sha256.push_back(kHex[digest[i] & 15]);
    }
    req.body_size = size_;
  }

 private:
  EVP_MD_CTX* ctx_;
  uint64_t size_ = 0;
};

// Buffered reading of one connection.
class Reader {
 public:
  // One Reader lasts as long as its connection: bytes that arrive beyond the current request stay
  // in the buffer for the next one.
  explicit Reader(Channel& channel) : channel_(channel) {}

  // One line without its CRLF; false at the end of the stream.
  bool Line(std::string& out) {
    for (;;) {
      // The search starts again at `start_` after each refill, so a CR and LF that arrive in
      // separate reads are still found together.
      auto pos = buf_.find("\r\n", start_);
      if (pos != std::string::npos) {
        out = buf_.substr(start_, pos - start_);
        start_ = pos + 2;
        return true;
      }
      if (!Fill()) return false;
    }
  }

  // Hands `n` bytes to the collector as they arrive.
  bool Bytes(size_t n, BodyCollector& collector, std::string& out) {
    while (n > 0) {
      // Buffered bytes are used up before the socket is read. With n = 10 and 4 bytes buffered,
      // the first pass hands over 4 and the next refills for the remaining 6.
      if (buf_.size() == start_ && !Fill()) return false;
      const size_t k = std::min(n, buf_.size() - start_);
      collector.Add(out, buf_.data() + start_, k);
      start_ += k;
      n -= k;
    }
    return true;
  }

 private:
  bool Fill() {
    // Consumed bytes are dropped before new ones are appended, so a long body does not pile up in
    // the buffer.
    if (start_ > 0) {
      buf_.erase(0, start_);
      start_ = 0;
    }
    char chunk[65536];
    const size_t n = channel_.Recv(chunk, sizeof chunk);
    if (n == 0) return false;
    buf_.append(chunk, n);
    return true;
  }

  Channel& channel_;
  std::string buf_;
  size_t start_ = 0;
};

// `done` is set by the connection's own thread as its last step and read by ReapDone to decide
// whether joining is due.
struct Connection {
  int fd = -1;
  std::thread thread;
  std::atomic<bool> done{false};
};

}  // namespace

struct SslCtxDeleter {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

struct HttpServer::Impl {
  Handler handler;
  std::unique_ptr<SSL_CTX, SslCtxDeleter> tls;
  platform::Listener listener;
  int port = 0;
  std::thread accept_thread;
  std::atomic<bool> stopping{false};
  std::atomic<int> accepted{0};
  base::Mutex mu;
  std::list<Connection> connections QV_GUARDED_BY(mu);

  void AcceptLoop();
  void Serve(Connection& conn);
  void ReapDone() QV_REQUIRES(mu);
};

void HttpServer::Impl::AcceptLoop() {
  for (;;) {
    const int fd = listener.Accept();
    if (fd < 0) {
      if (stopping.load()) return;
      // A connection given up before it was accepted, or no descriptor left
      // for the moment: try again shortly.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    accepted.fetch_add(1);
    platform::SetNoDelay(fd);
    base::MutexLock lock(mu);
    if (stopping.load()) {
      platform::CloseDescriptor(fd);
      return;
    }
    ReapDone();
    Connection& conn = connections.emplace_back();
    conn.fd = fd;
    conn.thread = std::thread([this, &conn] { Serve(conn); });
  }
}

void HttpServer::Impl::ReapDone() {
  for (auto it = connections.begin(); it != connections.end();) {
    if (it->done.load()) {
      it->thread.join();
      platform::CloseDescriptor(it->fd);
      it = connections.erase(it);
    } else {
      ++it;
    }
  }
}

void HttpServer::Impl::Serve(Connection& conn) {
  SSL* ssl = nullptr;
  if (tls) {
    ssl = SSL_new(tls.get());
    SSL_set_fd(ssl, conn.fd);
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      platform::SocketShutdown(conn.fd);
      conn.done.store(true);
      return;
    }
  }
  Channel channel(conn.fd, ssl);
  Reader reader(channel);
  for (;;) {
    std::string line;
    if (!reader.Line(line)) break;
    if (line.empty()) continue;  // stray CRLF between requests
    ServerRequest req;
    const auto sp1 = line.find(' ');
    const auto sp2 = line.find(' ', sp1 == std::string::npos ? sp1 : sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) break;
    req.method = line.substr(0, sp1);
    req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string version = line.substr(sp2 + 1);
    bool ok = true;
    size_t length = 0;
    bool chunked = false;
    bool close = version == "HTTP/1.0";
    bool expect_continue = false;
    for (;;) {
      if (!reader.Line(line)) {
        ok = false;
        break;
      }
      if (line.empty()) break;
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      std::string value(Trim(std::string_view(line).substr(colon + 1)));
      const std::string lname = Lower(name);
      if (lname == "content-length") length = std::stoul(value);
      if (lname == "transfer-encoding" && Lower(value).find("chunked") != std::string::npos) chunked = true;
      if (lname == "connection" && Lower(value) == "close") close = true;
      if (lname == "connection" && Lower(value) == "keep-alive") close = false;
      if (lname == "expect" && Lower(value) == "100-continue") expect_continue = true;
      req.headers.emplace_back(std::move(name), std::move(value));
    }
    if (!ok) break;
    if (expect_continue && !channel.SendAll("HTTP/1.1 100 Continue\r\n\r\n")) break;
    BodyCollector collector;
    if (chunked) {
      for (;;) {
        if (!reader.Line(line)) {
          ok = false;
          break;
        }
        const size_t size = std::stoul(line, nullptr, 16);
        if (size == 0) {
          while (reader.Line(line) && !line.empty()) {
          }
          break;
        }
        if (!reader.Bytes(size, collector, req.body) || !reader.Line(line)) {
          ok = false;
          break;
        }
      }
    } else if (length > 0) {
      ok = reader.Bytes(length, collector, req.body);
    }
    if (!ok) break;
    collector.Finish(req);

    ServerResponse res;
    try {
      handler(req, res);
    } catch (const std::exception& e) {
      res = ServerResponse{};
      res.status = 500;
      res.body = e.what();
    }
    if (res.drop_connection) break;
    CaptureForFuzzing("http", std::to_string(res.status) + " " + req.method + " " + req.target, res.body);
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " +
                      (res.reason.empty() ? Reason(res.status) : res.reason) + "\r\n";
    for (const auto& [k, v] : res.headers) out += k + ": " + v + "\r\n";
    out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
    if (close) out += "Connection: close\r\n";
    out += "\r\n";
    if (res.cut_body_at) {
      out += res.body.substr(0, *res.cut_body_at);
      if (channel.SendAll(out) && res.stall_after_cut) {
        // Whatever the client still sends is read and ignored until it hangs up.
        while (reader.Line(line)) {
        }
      }
      break;
    }
    if (res.trickle_interval.count() > 0 && req.method != "HEAD") {
      bool sent = channel.SendAll(out);
      for (size_t i = 0; sent && i < res.body.size(); ++i) {
        std::this_thread::sleep_for(res.trickle_interval);
        sent = channel.SendAll(res.body.substr(i, 1));
      }
      if (!sent || close) break;
      continue;
    }
    if (req.method != "HEAD") out += res.body;
    if (!channel.SendAll(out) || close) break;
  }
  if (ssl != nullptr) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  platform::SocketShutdown(conn.fd);
  conn.done.store(true);
}

HttpServer::HttpServer(const std::string& host, int port, Handler handler,
                       std::optional<TlsIdentity> tls)
    : impl_(std::make_unique<Impl>()) {
  // A TLS write goes through OpenSSL's plain write(), so a client that hangs up
  // on an answer (a refused upload, say) would otherwise end the test process.
  platform::IgnoreBrokenPipeSignal();
  impl_->handler = std::move(handler);
  if (tls) {
    impl_->tls.reset(SSL_CTX_new(TLS_server_method()));
    auto load = [](const std::string& pem) {
      return std::unique_ptr<BIO, decltype(&BIO_free)>(
          BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    };
    auto cert_bio = load(tls->certificate_pem);
    auto key_bio = load(tls->private_key_pem);
    X509* cert = PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr);
    const bool loaded = cert != nullptr && key != nullptr &&
                        SSL_CTX_use_certificate(impl_->tls.get(), cert) == 1 &&
                        SSL_CTX_use_PrivateKey(impl_->tls.get(), key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!loaded) throw std::runtime_error("fake platform: the TLS identity does not load");
  }
  // The loopback listener the plug-in's own is (the only host it serves on).
  if (host != "127.0.0.1") throw std::runtime_error("fake platform: serves on 127.0.0.1 only, not " + host);
  auto listener = platform::Listener::Bind(port, port);
  if (!listener.ok() || !listener->Listen(/*backlog=*/512)) {
    throw std::runtime_error("fake platform: cannot listen on " + host + ":" + std::to_string(port));
  }
  impl_->port = listener->port();
  impl_->listener = std::move(*listener);
  impl_->accept_thread = std::thread([this] { impl_->AcceptLoop(); });
}

HttpServer::~HttpServer() {
  impl_->stopping.store(true);
  impl_->listener.StopAccepting();
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  impl_->listener.Close();
  base::MutexLock lock(impl_->mu);
  for (auto& conn : impl_->connections) platform::SocketShutdown(conn.fd);
  for (auto& conn : impl_->connections) {
    conn.thread.join();
    platform::CloseDescriptor(conn.fd);
  }
  impl_->connections.clear();
}

int HttpServer::port() const { return impl_->port; }

int HttpServer::connections_accepted() const { return impl_->accepted.load(); }

}  // namespace fake
