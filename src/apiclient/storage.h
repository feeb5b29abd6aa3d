// The plain HTTP client for storage URLs (source and slug archives): none of
// the platform API client's credentials, headers or retries. File bodies are
// streamed in both directions with the content length set, so memory does not
// grow with the file size.
#pragma once

#include <memory>
#include <string_view>

#include "apiclient/http.h"

namespace apiclient {

class StorageClient {
 public:
  // Sends through its own libcurl transport (redirects of downloads followed
  // while they stay on https).
  StorageClient();
  // Sends through `transport`; for tests.
  explicit StorageClient(std::shared_ptr<RoundTripper> transport);

  // A request with the method upper-cased, the URL checked and `body` (null:
  // none) whose size becomes Content-Length. Fails on an invalid method or a
  // URL that does not parse (quoted as RedactURLSecrets masks it).
  base::Result<Request> NewRequest(std::string_view method, std::string_view url,
                                   std::shared_ptr<const RequestBody> body = nullptr) const;

  // Sends `request`. Every status is an answer: the caller decides what a
  // status outside 200 to 299 means (use IsSuccess). With `sink`, a 2xx
  // body is streamed into it; any other body stays in the answer.
  base::Result<Response> Do(Request request, BodySink* sink = nullptr) const;

 private:
  std::shared_ptr<RoundTripper> transport_;
};

// Whether the status is from 200 to 299.
inline bool IsSuccess(const Response& response) {
  return response.StatusCode >= 200 && response.StatusCode <= 299;
}

}  // namespace apiclient
