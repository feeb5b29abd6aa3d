/*
 * Backs the two interfaces with real and hand-moved time. The real clock and random source are
 * function-local statics, built on first use and shared by the whole process. The fake clock keeps
 * its time as a plain value under a mutex: sleeping and advancing both pass through one saturating
 * step, and waiting polls the event and that value in turn.
 */
#include "base/clock.h"

#include <random>
#include <thread>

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

bool Ready(const std::shared_future<void>& event) {
  return event.wait_for(Duration::zero()) == std::future_status::ready;
}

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

WallTimePoint FakeClock::WallNow() {
  MutexLock lock(mu_);
  const auto moved = std::chrono::duration_cast<WallTimePoint::duration>(now_.time_since_epoch());
  // Compares against the room left before adding, because signed overflow would be undefined.
  if (WallTimePoint::max() - wall_start_ < moved) return WallTimePoint::max();
  return wall_start_ + moved;
}

void FakeClock::SleepFor(Duration d) {
  MutexLock lock(mu_);
  // Records the request as given, even a zero or negative one that then leaves the time unchanged.
  sleeps_.push_back(d);
  MoveLocked(d);
}

void FakeClock::Advance(Duration d) {
  MutexLock lock(mu_);
  MoveLocked(d);
}

void FakeClock::MoveLocked(Duration d) {
  if (d <= Duration::zero()) return;
  now_ = TimePoint::max() - now_ < d ? TimePoint::max() : now_ + d;
}

bool FakeClock::WaitUntil(const std::shared_future<void>& event, TimePoint deadline) {
  // The wait on the event ends as soon as it is set; a move of this clock by
  // another thread is noticed within a millisecond.
  for (;;) {
    // Checked before the deadline, so an event already set wins even when the deadline has passed.
    if (Ready(event)) return true;
    if (Now() >= deadline) return false;
    if (event.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) return true;
  }
}

std::vector<Duration> FakeClock::Sleeps() const {
  MutexLock lock(mu_);
  return sleeps_;
}

}  // namespace base
