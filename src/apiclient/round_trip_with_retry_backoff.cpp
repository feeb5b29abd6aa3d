#include "apiclient/round_trip_with_retry_backoff.h"

#include <chrono>

#include "apiclient/curl_transport.h"
#include "base/cancellation.h"
#include "base/format.h"
#include "base/log.h"

namespace apiclient {

RoundTripWithRetryBackoff::RoundTripWithRetryBackoff(std::shared_ptr<RoundTripper> next,
                                                     base::Clock& clock, base::Random& random)
    : next_(next ? std::move(next) : NewCurlTransport()), clock_(clock), random_(random) {}

base::Result<Response> RoundTripWithRetryBackoff::RoundTrip(const Request& request) {
  using Seconds = std::chrono::duration<double>;
  const double initial = InitialIntervalSeconds > 0 ? static_cast<double>(InitialIntervalSeconds) : 30;
  const double factor = RandomizationFactor != 0 ? RandomizationFactor : 0.25;
  const double multiplier = Multiplier != 0 ? Multiplier : 2;
  const double max_interval = MaxIntervalSeconds > 0 ? static_cast<double>(MaxIntervalSeconds) : 900;
  const auto max_elapsed = std::chrono::seconds(MaxElapsedTimeSeconds);

  const base::TimePoint start = clock_.Now();
  double interval = initial;
  for (;;) {
    // The body is reopened from its first byte by the transport below on
    // every attempt, so a retry never sends a partly consumed body.
    auto result = next_->RoundTrip(request);
    if (!result.ok() || result->StatusCode != 429) return result;

    if (MaxElapsedTimeSeconds > 0 && clock_.Now() - start > max_elapsed) {
      return base::Error::New(kRateLimitedReason);
    }
    const double delta = factor * interval;
    const double low = interval - delta;
    const double wait_seconds = low + random_.Uniform01() * (2 * delta);
    if (interval >= max_interval / multiplier) {
      interval = max_interval;
    } else {
      interval *= multiplier;
    }
    const auto wait = std::chrono::duration_cast<base::Duration>(Seconds(wait_seconds));
    base::Log("Will retry Stratova API request in " + base::FormatDuration(wait) + ", because " +
              kRateLimitedReason);
    clock_.SleepFor(wait);
    // A call the host gave up during the pause sends no further request.
    if (base::CurrentCallCancelled()) return base::Error::New(base::kCallCancelled);
  }
}

}  // namespace apiclient
