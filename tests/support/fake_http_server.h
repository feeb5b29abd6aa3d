// A small HTTP/1.1 server for the fake platform: keep-alive connections, one
// thread per connection, Content-Length and chunked request bodies, and
// every header handed over untouched. (cpp-httplib 0.11 answers 416 to any
// Range header that is not a byte range before a handler sees it, and the
// platform's list calls send "Range: version ..; max=1,order=desc".)
// POSIX sockets; test machinery only.
#pragma once

#include <functional>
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
  std::string body;
};

struct ServerResponse {
  int status = 200;
  std::string reason;  // empty: the standard phrase
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // No answer at all: the connection is closed instead, as a connection lost
  // on the way would be.
  bool drop_connection = false;
};

class HttpServer {
 public:
  using Handler = std::function<void(const ServerRequest&, ServerResponse&)>;

  // Binds `host`:`port` (0: any free port) and starts serving with `handler`,
  // which may be called from many threads at once. Throws std::runtime_error
  // when the address cannot be bound.
  HttpServer(const std::string& host, int port, Handler handler);
  // Stops accepting, closes every connection and joins their threads.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fake
