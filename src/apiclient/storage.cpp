#include "apiclient/storage.h"

#include <cctype>

#include "apiclient/curl_transport.h"
#include "apiclient/url.h"
#include "base/format.h"

namespace apiclient {

StorageClient::StorageClient()
    : transport_(NewCurlTransport(CurlTransportOptions{.FollowRedirects = true})) {}

StorageClient::StorageClient(std::shared_ptr<RoundTripper> transport)
    : transport_(std::move(transport)) {}

base::Result<Request> StorageClient::NewRequest(std::string_view method, std::string_view url,
                                                std::shared_ptr<const RequestBody> body) const {
  Request request;
  for (char c : method) request.Method.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  if (!ValidHeaderName(request.Method)) {
    return base::Error::New("invalid method " + base::Quote(method));
  }
  // Storage and download URLs carry their credentials in the query (signed
  // URLs) or the user information.
  if (auto parsed = ParseURL(url, RedactURLSecrets); !parsed.ok()) return parsed.error();
  request.URL = std::string(url);
  request.Body = std::move(body);
  return request;
}

base::Result<Response> StorageClient::Do(Request request, BodySink* sink) const {
  // The request is the function's own copy, so the caller's keeps its sink.
  request.Sink = sink;
  return transport_->RoundTrip(request);
}

}  // namespace apiclient
