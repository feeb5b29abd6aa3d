#include "framework/waiter.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <future>
#include <optional>
#include <thread>

#include "base/cancellation.h"
#include "base/format.h"
#include "base/log.h"
#include "base/mutex.h"

namespace framework {
namespace {

using namespace std::chrono_literals;
using base::Duration;
using base::TimePoint;

constexpr Duration kFirstPause = 100ms;
constexpr Duration kMaxPause = 10s;
constexpr Duration kMaxPollInterval = 180s;
constexpr Duration kRefreshGrace = 30s;

bool Contains(const std::vector<std::string>& items, const std::string& s) {
  return std::find(items.begin(), items.end(), s) != items.end();
}

// An exception escaping a refresh must not take the process down (on a worker
// thread it would), so it ends the wait like any refresh error.
RefreshResult CallRefresh(const StateRefreshFunc& refresh) {
  try {
    return refresh();
  } catch (const std::exception& e) {
    return {{}, "", base::Error::New(std::string("refresh failed: ") + e.what())};
  } catch (...) {
    return {{}, "", base::Error::New("refresh failed")};
  }
}

// Runs the refreshes of one wait, one at a time, on a thread of its own, so
// that the waiter can watch the clock while a refresh is under way. One thread
// per wait, not per refresh: a long wait refreshes thousands of times.
class RefreshWorker {
 public:
  explicit RefreshWorker(const StateRefreshFunc& refresh)
      : refresh_(refresh), thread_([this, call = base::CurrentCancellation()] {
          // The refreshes belong to the call that waits.
          const base::CancellationScope scope(call);
          Loop();
        }) {}

  // Waits for a refresh under way, so that nothing it refers to is gone
  // while it runs.
  ~RefreshWorker() {
    {
      base::MutexLock lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

  RefreshWorker(const RefreshWorker&) = delete;
  RefreshWorker& operator=(const RefreshWorker&) = delete;

  // Starts one refresh (none may be under way); the event is set once Take
  // can collect its answer.
  std::shared_future<void> Start() {
    std::shared_future<void> finished;
    {
      base::MutexLock lock(mu_);
      done_ = std::promise<void>();
      finished = done_.get_future().share();
      requested_ = true;
    }
    cv_.notify_one();
    return finished;
  }

  RefreshResult Take() {
    base::MutexLock lock(mu_);
    return std::move(result_);
  }

 private:
  void Loop() {
    for (;;) {
      {
        base::MutexLock lock(mu_);
        lock.Await(cv_, [this]() QV_REQUIRES(mu_) { return requested_ || stop_; });
        if (!requested_) return;
        requested_ = false;
      }
      RefreshResult result = CallRefresh(refresh_);
      base::MutexLock lock(mu_);
      result_ = std::move(result);
      done_.set_value();
    }
  }

  const StateRefreshFunc& refresh_;
  base::Mutex mu_;
  std::condition_variable cv_;
  bool requested_ QV_GUARDED_BY(mu_) = false;
  bool stop_ QV_GUARDED_BY(mu_) = false;
  std::promise<void> done_ QV_GUARDED_BY(mu_);
  RefreshResult result_ QV_GUARDED_BY(mu_);
  std::thread thread_;  // last: starts once the rest is built
};

class Waiter {
 public:
  Waiter(const StateChangeConf& conf, base::Clock& clock)
      : conf_(conf),
        clock_(clock),
        not_found_checks_(conf.not_found_checks > 0 ? conf.not_found_checks : 20),
        occurrences_(conf.continuous_target_occurrences > 0 ? conf.continuous_target_occurrences
                                                            : 1) {}

  base::Result<std::any> Run() {
    base::Log("[DEBUG] Waiting for state to become: " + base::FormatList(conf_.target));
    deadline_ = clock_.Now() + conf_.timeout;
    if (conf_.delay > Duration::zero()) SleepWithinDeadline(conf_.delay);

    Duration pause{};  // none yet: the first one is kFirstPause
    for (;;) {
      // A call the host gave up sends no further request.
      if (base::CurrentCallCancelled()) return base::Error::New(base::kCallCancelled);
      if (clock_.Now() >= deadline_) {
        LogTimeout();
        return TimeoutError(last_state_, base::Error());
      }

      std::optional<RefreshResult> result = Refresh();
      if (!result) return TimeoutError(last_state_, base::Error());

      const Step step = Evaluate(*result);
      if (timed_out_) {
        // The refresh was under way at the time-out and came back within the
        // grace period: only reaching the target still counts.
        if (step == Step::kDone) return std::move(result->object);
        return TimeoutError(result->state, step == Step::kFail ? failure_ : base::Error());
      }
      if (step == Step::kDone) return std::move(result->object);
      if (step == Step::kFail) return failure_;
      last_state_ = result->state;

      // The pause doubles after each refresh, except while target results are
      // being counted, when it stays as it is.
      if (pause == Duration::zero()) {
        pause = kFirstPause;
      } else if (seen_target_ == 0) {
        pause *= 2;
      }
      if (conf_.poll_interval > Duration::zero() && conf_.poll_interval < kMaxPollInterval) {
        pause = conf_.poll_interval;
      } else if (pause < conf_.min_poll_interval) {
        pause = conf_.min_poll_interval;
      } else if (pause > kMaxPause) {
        pause = kMaxPause;
      }
      base::Log("[TRACE] Waiting " + base::FormatDuration(pause) + " before next try");
      SleepWithinDeadline(pause);
    }
  }

 private:
  enum class Step { kContinue, kDone, kFail };

  // Runs one refresh on the worker, so that the time-out and the grace
  // period are observed while a slow refresh is still running. Empty when the
  // refresh came back after the end of the grace period (the worker's end
  // then waits for it, and its result is dropped).
  std::optional<RefreshResult> Refresh() {
    const std::shared_future<void> finished = worker_.Start();
    if (!clock_.WaitUntil(finished, deadline_)) {
      LogTimeout();
      if (!clock_.WaitUntil(finished, deadline_ + kRefreshGrace)) {
        base::Log("[ERROR] WaitForState exceeded refresh grace period");
        return std::nullopt;
      }
    }
    RefreshResult result = worker_.Take();
    // The refresh is judged by when it came back: a clock that the refresh
    // itself moves (a fake one) may pass the deadline before the wait above
    // looks at it.
    const TimePoint now = clock_.Now();
    if (now > deadline_) LogTimeout();
    if (now > deadline_ + kRefreshGrace) {
      base::Log("[ERROR] WaitForState exceeded refresh grace period");
      return std::nullopt;
    }
    return result;
  }

  Step Evaluate(const RefreshResult& r) {
    if (r.error) {
      failure_ = r.error;
      return Step::kFail;
    }
    if (!r.object.has_value()) {
      if (conf_.target.empty()) return CountTarget();
      seen_target_ = 0;
      if (++not_found_ > not_found_checks_) {
        failure_ =
            base::Error::New("couldn't find resource (" + std::to_string(not_found_) + " retries)");
        return Step::kFail;
      }
      return Step::kContinue;
    }
    not_found_ = 0;
    if (Contains(conf_.target, r.state)) return CountTarget();
    if (Contains(conf_.pending, r.state)) {
      seen_target_ = 0;
      return Step::kContinue;
    }
    // The refresh reported no error (that would have ended the wait above), so
    // the "last error" part is always empty.
    failure_ = base::Error::New("unexpected state '" + r.state + "', wanted target '" +
                                base::Join(conf_.target, ", ") + "'. last error: ");
    return Step::kFail;
  }

  Step CountTarget() { return ++seen_target_ >= occurrences_ ? Step::kDone : Step::kContinue; }

  void SleepWithinDeadline(Duration d) {
    const TimePoint now = clock_.Now();
    if (now >= deadline_) return;
    clock_.SleepFor(std::min(d, deadline_ - now));
  }

  void LogTimeout() {
    if (timed_out_) return;
    timed_out_ = true;
    base::Log("[WARN] WaitForState timeout after " + base::FormatDuration(conf_.timeout));
    base::Log("[WARN] WaitForState starting " + base::FormatDuration(kRefreshGrace) +
              " refresh grace period");
  }

  base::Error TimeoutError(const std::string& last_state, const base::Error& last_error) const {
    std::string expected = conf_.target.empty()
                               ? "resource to be gone"
                               : "state to become '" + base::Join(conf_.target, ", ") + "'";
    std::vector<std::string> extra;
    if (!last_state.empty()) extra.push_back("last state: '" + last_state + "'");
    if (conf_.timeout > Duration::zero()) {
      extra.push_back("timeout: " + base::FormatDuration(conf_.timeout));
    }
    std::string text = "timeout while waiting for " + expected;
    if (!extra.empty()) text += " (" + base::Join(extra, ", ") + ")";
    if (!last_error) return base::Error::New(std::move(text));
    return base::Error::Wrap(text + ": " + last_error.message(), last_error);
  }

  const StateChangeConf& conf_;
  base::Clock& clock_;
  RefreshWorker worker_{conf_.refresh};
  const int not_found_checks_;
  const int occurrences_;
  TimePoint deadline_{};
  int not_found_ = 0;
  int seen_target_ = 0;
  std::string last_state_;
  base::Error failure_;
  bool timed_out_ = false;
};

}  // namespace

base::Result<std::any> WaitForState(const StateChangeConf& conf, base::Clock& clock) {
  return Waiter(conf, clock).Run();
}

}  // namespace framework
