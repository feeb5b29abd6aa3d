/*
 * Runs the create call inside the retry helper and sorts each failure by its text. The refusal may
 * sit anywhere in the message because the client puts the request's method and URL in front of it.
 */
#include "stratova/drain_create.h"

#include <optional>

#include "framework/retry.h"

namespace stratova {

bool isLogChannelPending(const base::Error& err) {
  return err && err.message().find(kLogChannelPendingMessage) != std::string::npos;
}

base::Result<apiclient::LogDrain> createLogDrain(const apiclient::Service& client,
                                                 const std::string& app,
                                                 const apiclient::LogDrainCreateOpts& opts,
                                                 base::Clock& clock) {
  // Carries the drain out of the lambda, whose return value can tell only success or an error. A
  // success fills it before Retry returns no error, which the final dereference relies on.
  std::optional<apiclient::LogDrain> created;
  base::Error err = framework::Retry(
      kDrainCreateTimeout,
      [&]() -> framework::RetryAttempt {
        auto drain = client.LogDrainCreate(app, opts);
        if (drain.ok()) {
          created = std::move(*drain);
          return std::nullopt;
        }
        if (isLogChannelPending(drain.error())) return framework::RetryableError(drain.error());
        return framework::NonRetryableError(drain.error());
      },
      clock);
  if (err) return err;
  return std::move(*created);
}

}  // namespace stratova
