// The retrying transport: while the platform answers 429 (rate limited), waits
// with exponential back-off and sends the request again.
#pragma once

#include <cstdint>
#include <memory>

#include "apiclient/http.h"
#include "base/clock.h"

namespace apiclient {

// The failure reason of a rate-limited attempt, and the error returned when
// retrying gives up.
inline constexpr char kRateLimitedReason[] = "Stratova API rate limited: 429 Too Many Requests";

// Each field left at 0 takes its default: 30 s first interval, randomization
// factor 0.25, multiplier 2, 900 s maximum interval and no limit on the total
// time spent retrying (MaxElapsedTimeSeconds 0).
//
// Every attempt sends the request's body from its first byte. Each 429 is
// retried after a random wait between 0.75 and 1.25 times the current
// interval, logged as "Will retry Stratova API request in %s, because %s";
// any other answer or a transport error ends the retrying at once. Thread-safe:
// the back-off state belongs to one RoundTrip call. `Next`, `clock` and
// `random` must outlive the transport.
class RoundTripWithRetryBackoff : public RoundTripper {
 public:
  // `next` null selects the default libcurl transport. The clock and the
  // random source come from whoever builds the transport (the provider's
  // configure step in production).
  RoundTripWithRetryBackoff(std::shared_ptr<RoundTripper> next, base::Clock& clock,
                            base::Random& random);

  int64_t InitialIntervalSeconds = 0;
  double RandomizationFactor = 0;
  double Multiplier = 0;
  int64_t MaxIntervalSeconds = 0;
  int64_t MaxElapsedTimeSeconds = 0;

  base::Result<Response> RoundTrip(const Request& request) override;

 private:
  std::shared_ptr<RoundTripper> next_;
  base::Clock& clock_;
  base::Random& random_;
};

}  // namespace apiclient
