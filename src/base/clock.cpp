#include "base/clock.h"

#include <random>
#include <thread>

namespace base {
namespace {

class SteadyClock : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  void SleepFor(Duration d) override {
    if (d > Duration::zero()) std::this_thread::sleep_for(d);
  }
};

class SystemRandom : public Random {
 public:
  double Uniform01() override {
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

TimePoint FakeClock::Now() {
  MutexLock lock(mu_);
  return now_;
}

void FakeClock::SleepFor(Duration d) {
  MutexLock lock(mu_);
  sleeps_.push_back(d);
  now_ += d;
}

void FakeClock::Advance(Duration d) {
  MutexLock lock(mu_);
  now_ += d;
}

std::vector<Duration> FakeClock::Sleeps() const {
  MutexLock lock(mu_);
  return sleeps_;
}

}  // namespace base
