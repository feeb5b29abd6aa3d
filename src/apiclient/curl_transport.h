// The default HTTP transport over libcurl: TLS with the system trust store,
// the proxy environment variables (https_proxy, HTTPS_PROXY, all_proxy,
// http_proxy, no_proxy) and connection reuse, with no time-out of its own.
#pragma once

#include <memory>

#include "apiclient/http.h"

namespace apiclient {

struct CurlTransportOptions {
  // Follow redirects of body-less requests, up to 10 and to https URLs only:
  // a redirect to any other scheme (http included) ends the round trip with
  // an error, and nothing is fetched from it.
  bool FollowRedirects = false;
  // Connections each pooled handle keeps open for reuse (libcurl's default: 5).
  long MaxConnectsPerHandle = 16;
  // Idle handles kept in the pool; more are freed when returned, closing
  // their connections. Above the calls a host runs at once, so that a burst
  // of concurrent requests finds its connections open for the next burst.
  size_t MaxIdleHandles = 256;
  // The largest answer body held in memory; a larger one ends the round trip
  // with an error as soon as it passes the bound. Bodies streamed into a
  // request's sink are not bounded.
  size_t MaxAnswerBytes = size_t{64} << 20;
};

// A RoundTripper over a pool of libcurl easy handles. Each request checks a
// handle out for its duration and returns it, so connections opened by one
// request are reused by later ones while concurrent requests never share a
// handle. Every handle shares one DNS cache and one TLS session cache (a
// libcurl share object with a lock per kind of data), so a new connection
// resumes a TLS session instead of a full handshake. Connections themselves
// stay with their handle: libcurl does not support sharing a connection cache
// between concurrent threads. Thread-safe. The transport adds no headers beyond what libcurl needs
// for framing (Host, Content-Length); a request without Accept gets none.
// A request that is not idempotent (POST, PATCH) goes on the wire at most
// once: when a reused connection dies before any answer byte, libcurl's own
// second sending is refused and the round trip ends with a transport error.
std::shared_ptr<RoundTripper> NewCurlTransport(CurlTransportOptions options = {});

}  // namespace apiclient
