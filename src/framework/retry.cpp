#include "framework/retry.h"

#include <mutex>

#include "framework/waiter.h"

namespace framework {

using namespace std::chrono_literals;

base::Error Retry(base::Duration timeout, const RetryFunc& step, base::Clock& clock) {
  // The waiter runs the step on a thread of its own.
  std::mutex mu;
  base::Error last;  // guarded by mu

  StateChangeConf conf;
  conf.pending = {"retryableerror"};
  conf.target = {"success"};
  conf.timeout = timeout;
  conf.min_poll_interval = 500ms;
  conf.refresh = [&]() -> RefreshResult {
    RetryAttempt attempt = step();
    std::lock_guard<std::mutex> lock(mu);
    if (!attempt) {
      last = base::Error();
      return {true, "success", {}};
    }
    last = attempt->err;
    if (attempt->retryable) return {true, "retryableerror", {}};
    // A failure without a text would read as "not found" to the waiter.
    if (!last) last = base::Error::New("retry step failed without an error");
    return {{}, "quit", last};
  };

  base::Result<std::any> waited = WaitForState(conf, clock);
  std::lock_guard<std::mutex> lock(mu);
  // The step's own error says more than the waiter's time-out.
  if (last) return last;
  return waited.ok() ? base::Error() : waited.error();
}

}  // namespace framework
