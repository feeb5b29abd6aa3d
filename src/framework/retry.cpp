#include "framework/retry.h"

#include "base/mutex.h"
#include "framework/waiter.h"

namespace framework {

using namespace std::chrono_literals;

base::Error Retry(base::Duration timeout, const RetryFunc& step, base::Clock& clock) {
  // The waiter runs the step on a thread of its own.
  struct {
    base::Mutex mu;
    base::Error error QV_GUARDED_BY(mu);
  } last;

  StateChangeConf conf;
  conf.pending = {"retryableerror"};
  conf.target = {"success"};
  conf.timeout = timeout;
  conf.min_poll_interval = 500ms;
  conf.refresh = [&]() -> RefreshResult {
    RetryAttempt attempt = step();
    base::MutexLock lock(last.mu);
    if (!attempt) {
      last.error = base::Error();
      return {true, "success", {}};
    }
    last.error = attempt->err;
    if (attempt->retryable) return {true, "retryableerror", {}};
    // A failure without a text would read as "not found" to the waiter.
    if (!last.error) last.error = base::Error::New("retry step failed without an error");
    return {{}, "quit", last.error};
  };

  base::Result<std::any> waited = WaitForState(conf, clock);
  base::MutexLock lock(last.mu);
  // The step's own error says more than the waiter's time-out.
  if (last.error) return last.error;
  return waited.ok() ? base::Error() : waited.error();
}

}  // namespace framework
