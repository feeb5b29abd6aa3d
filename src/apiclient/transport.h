// The authenticating transport: adds the platform's headers and credentials to
// every request, optionally dumps the traffic to the log, and turns answers
// outside the 2xx range into errors.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "apiclient/http.h"

namespace apiclient {

// The platform's media type, sent as Accept.
inline constexpr char kMediaType[] = "application/vnd.stratova+json; version=3";

// A fresh random (version 4) UUID in canonical lower-case text.
std::string NewUUID();

// For every request, on a copy (the caller's request is never changed):
// User-Agent (when UserAgent is set), Accept kMediaType, Request-Id a fresh
// UUID (the same for every retry below), Authorization "Bearer <token>" when
// BearerToken is set, else HTTP Basic when Username or Password is set; then
// every AdditionalHeaders entry replaces what was set. With Debug, the request
// and the answer are each written as one plain log line with secrets masked,
// the value of every AdditionalHeaders entry among them.
// A 2xx answer's X-Stratova-Warning is logged, trimmed, as a plain line; any
// other status becomes an error (see ErrorFromAnswer).
//
// Configure the fields before the first request; afterwards the transport is
// read-only and safe for concurrent requests.
class Transport : public RoundTripper {
 public:
  std::string Username;
  std::string Password;
  std::string BearerToken;
  std::string UserAgent;
  bool Debug = false;
  // Shared, not copied: must not change once requests are being sent.
  std::shared_ptr<const Header> AdditionalHeaders;
  // The next transport (the retrying one); null selects the default libcurl
  // transport.
  std::shared_ptr<RoundTripper> Next;
  // Where Request-Id values come from; null uses NewUUID.
  std::function<std::string()> RequestIds;

  base::Result<Response> RoundTrip(const Request& request) override;
};

}  // namespace apiclient
