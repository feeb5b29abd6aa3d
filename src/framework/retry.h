// Retrying a step that the platform may refuse for a while ("try again
// momentarily"): the step reports success, a retryable error or a
// non-retryable one, and is repeated on the state-change waiter's schedule
// (about 0, 0.5, 1.5, 3.5, 7.5, 15.5, 25.5 s, then every 10 s) until the
// time-out.
//
// Thread-safe as long as the step is. Retry never returns while an attempt it
// started is still running, so the step may refer to the caller's locals.
#pragma once

#include <functional>
#include <optional>

#include "base/clock.h"
#include "base/error.h"

namespace framework {

struct RetryError {
  base::Error err;
  bool retryable = false;
};

// What one attempt reports; no value means success.
using RetryAttempt = std::optional<RetryError>;

inline RetryAttempt RetryableError(base::Error err) { return RetryError{std::move(err), true}; }
inline RetryAttempt NonRetryableError(base::Error err) { return RetryError{std::move(err), false}; }

using RetryFunc = std::function<RetryAttempt()>;

// Runs `step` until it succeeds (no error), fails with a non-retryable error
// (that error, at once) or the time-out passes (the last retryable error
// itself; the waiter's time-out error when there was none).
[[nodiscard]] base::Error Retry(base::Duration timeout, const RetryFunc& step, base::Clock& clock);

}  // namespace framework
