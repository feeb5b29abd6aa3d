#include "support/fake_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <list>
#include <stdexcept>
#include <thread>

#include "base/mutex.h"

namespace fake {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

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

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Buffered reading of one connection.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}

  // One line without its CRLF; false at the end of the stream.
  bool Line(std::string& out) {
    for (;;) {
      auto pos = buf_.find("\r\n", start_);
      if (pos != std::string::npos) {
        out = buf_.substr(start_, pos - start_);
        start_ = pos + 2;
        return true;
      }
      if (!Fill()) return false;
    }
  }

  bool Bytes(size_t n, std::string& out) {
    while (buf_.size() - start_ < n) {
      if (!Fill()) return false;
    }
    out.append(buf_, start_, n);
    start_ += n;
    return true;
  }

 private:
  bool Fill() {
    if (start_ > 0) {
      buf_.erase(0, start_);
      start_ = 0;
    }
    char chunk[65536];
    for (;;) {
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buf_.append(chunk, static_cast<size_t>(n));
      return true;
    }
  }

  int fd_;
  std::string buf_;
  size_t start_ = 0;
};

struct Connection {
  int fd = -1;
  std::thread thread;
  std::atomic<bool> done{false};
};

}  // namespace

struct HttpServer::Impl {
  Handler handler;
  int listen_fd = -1;
  int port = 0;
  std::thread accept_thread;
  std::atomic<bool> stopping{false};
  base::Mutex mu;
  std::list<Connection> connections QV_GUARDED_BY(mu);

  void AcceptLoop();
  void Serve(Connection& conn);
  void ReapDone() QV_REQUIRES(mu);
};

void HttpServer::Impl::AcceptLoop() {
  for (;;) {
    int fd = ::accept(listen_fd, nullptr, nullptr);
    if (fd < 0) {
      if (stopping.load()) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    base::MutexLock lock(mu);
    if (stopping.load()) {
      ::close(fd);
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
      ::close(it->fd);
      it = connections.erase(it);
    } else {
      ++it;
    }
  }
}

void HttpServer::Impl::Serve(Connection& conn) {
  Reader reader(conn.fd);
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
    if (expect_continue && !SendAll(conn.fd, "HTTP/1.1 100 Continue\r\n\r\n")) break;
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
        if (!reader.Bytes(size, req.body) || !reader.Line(line)) {
          ok = false;
          break;
        }
      }
    } else if (length > 0) {
      ok = reader.Bytes(length, req.body);
    }
    if (!ok) break;

    ServerResponse res;
    try {
      handler(req, res);
    } catch (const std::exception& e) {
      res = ServerResponse{};
      res.status = 500;
      res.body = e.what();
    }
    if (res.drop_connection) break;
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " +
                      (res.reason.empty() ? Reason(res.status) : res.reason) + "\r\n";
    for (const auto& [k, v] : res.headers) out += k + ": " + v + "\r\n";
    out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
    if (close) out += "Connection: close\r\n";
    out += "\r\n";
    if (req.method != "HEAD") out += res.body;
    if (!SendAll(conn.fd, out) || close) break;
  }
  ::shutdown(conn.fd, SHUT_RDWR);
  conn.done.store(true);
}

HttpServer::HttpServer(const std::string& host, int port, Handler handler)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    ::close(fd);
    throw std::runtime_error("fake platform: not an IPv4 address: " + host);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 512) != 0) {
    const std::string err = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("fake platform: cannot listen on " + host + ":" +
                             std::to_string(port) + ": " + err);
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->listen_fd = fd;
  impl_->port = ntohs(addr.sin_port);
  impl_->accept_thread = std::thread([this] { impl_->AcceptLoop(); });
}

HttpServer::~HttpServer() {
  impl_->stopping.store(true);
  ::shutdown(impl_->listen_fd, SHUT_RDWR);
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  ::close(impl_->listen_fd);
  base::MutexLock lock(impl_->mu);
  for (auto& conn : impl_->connections) ::shutdown(conn.fd, SHUT_RDWR);
  for (auto& conn : impl_->connections) {
    conn.thread.join();
    ::close(conn.fd);
  }
  impl_->connections.clear();
}

int HttpServer::port() const { return impl_->port; }

}  // namespace fake
