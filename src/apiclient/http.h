// The HTTP vocabulary of the client: header maps, request bodies that can be
// replayed, requests, answers and the one-method transport interface that the
// authenticating, retrying and libcurl transports implement. Nothing here
// talks to the network.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace apiclient {

// The canonical form of a header name: the first letter and every letter after
// a hyphen upper-case, the rest lower-case ("request-id" -> "Request-Id"). A
// name holding a character that header names may not contain (a blank, a
// colon, a control character...) is returned as given.
std::string CanonicalHeaderKey(std::string_view name);

// Whether `name` is a valid header name (a non-empty token).
bool ValidHeaderName(std::string_view name);
// Whether `value` may be sent as a header value: no CR, LF or NUL.
bool ValidHeaderValue(std::string_view value);

// A header map: canonical name to its values, in the order added. Names are
// canonicalised on every access, so "accept" and "Accept" are one entry.
// A value type; not synchronised.
class Header {
 public:
  using Map = std::map<std::string, std::vector<std::string>>;

  // Replaces every value of `name` with `value`.
  void Set(std::string_view name, std::string value);
  // Replaces every value of `name` with `values`.
  void SetValues(std::string_view name, std::vector<std::string> values);
  // Appends `value` to the values of `name`.
  void Add(std::string_view name, std::string value);
  void Del(std::string_view name);
  // The first value of `name`, or empty.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Every value of `name` (empty when absent).
  const std::vector<std::string>& Values(std::string_view name) const;

  bool empty() const { return map_.empty(); }
  Map::const_iterator begin() const { return map_.begin(); }
  Map::const_iterator end() const { return map_.end(); }

 private:
  Map map_;
};

// Reads one pass over a request body.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Fills up to `n` bytes; 0 means the end. An error ends the request.
  virtual base::Result<size_t> Read(char* buf, size_t n) = 0;
};

// A request body that can be sent more than once: every Open starts a fresh
// pass from the first byte, which is how retries rewind it. Immutable and safe
// to share between threads; each reader belongs to one thread.
class RequestBody {
 public:
  virtual ~RequestBody() = default;
  // The exact number of bytes every pass yields; sent as Content-Length.
  virtual int64_t Size() const = 0;
  virtual base::Result<std::unique_ptr<BodyReader>> Open() const = 0;
  // The whole body when it is held in memory (for debug dumps), else null.
  virtual const std::string* InMemory() const { return nullptr; }
};

// A body held in memory.
std::shared_ptr<const RequestBody> StringBody(std::string data);

// A body streamed from a file, reopened for every pass. Open fails with the
// system's error text when the file cannot be opened or examined.
base::Result<std::shared_ptr<const RequestBody>> FileBody(const std::string& path);

// Receives the body of a successful (2xx) answer as it arrives, instead of
// the answer holding it in memory.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual base::Error Write(const char* data, size_t n) = 0;
};

// A sink that writes into a new file at `path` (created or truncated). Fails
// with the system's error text when the file cannot be created.
base::Result<std::unique_ptr<BodySink>> FileSink(const std::string& path);

struct Request {
  std::string Method{};  // "GET", "POST", ...
  std::string URL{};     // absolute URL
  Header Headers{};
  std::shared_ptr<const RequestBody> Body{};  // null: no body
  // When set, a 2xx answer's body goes here rather than into Response::Body.
  // Not owned; must outlive the round trip.
  BodySink* Sink = nullptr;
};

struct Response {
  int StatusCode = 0;
  std::string Status{};  // "200 OK": the code and its reason phrase
  std::string Proto{};   // "HTTP/1.1"
  Header Headers{};
  std::string Body{};  // empty when streamed into the request's sink
};

// One round trip: sends a request and returns the answer, or the error that
// prevented one. Implementations never change the caller's request and are
// safe to call from many threads at once.
class RoundTripper {
 public:
  virtual ~RoundTripper() = default;
  virtual base::Result<Response> RoundTrip(const Request& request) = 0;
};

// The standard reason phrase of an HTTP status code, or empty when unknown.
std::string_view StatusText(int code);

// The method with only its first letter upper-case, as errors name it: "Get".
std::string MethodTitle(std::string_view method);

}  // namespace apiclient
