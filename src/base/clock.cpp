#include "base/clock.h"

#include <random>
#include <thread>

#include "base/mutex.h"

namespace base {
namespace {

class SteadyClock : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  WallTimePoint WallNow() override { return std::chrono::system_clock::now(); }
  void SleepFor(Duration d) override {
    if (d > Duration::zero()) std::this_thread::sleep_for(d);
  }
  bool WaitUntil(const std::shared_future<void>& event, TimePoint deadline) override {
    return event.wait_until(deadline) == std::future_status::ready;
  }
};

class SystemRandom : public Random {
 public:
  double Uniform01() override {
    // Each draw changes the engine's state, so concurrent callers must take turns.
    MutexLock lock(mu_);
    return std::uniform_real_distribution<double>(0.0, 1.0)(engine_);
  }

 private:
  Mutex mu_;
  std::mt19937_64 engine_ QV_GUARDED_BY(mu_){std::random_device{}()};
};

}  // namespace

Clock& RealClock() {
  static SteadyClock clock;
  return clock;
}

Random& RealRandom() {
  static SystemRandom random;
  return random;
}

}  // namespace base
