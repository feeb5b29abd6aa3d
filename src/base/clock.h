// Time and randomness as dependencies: production code takes a Clock and a
// Random, tests pass fakes so that a 20-minute wait or a 900-second back-off
// runs in microseconds and never sleeps.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <vector>

#include "base/mutex.h"

namespace base {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;
using WallTimePoint = std::chrono::system_clock::time_point;

// Every method is thread-safe in both implementations below.
class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time, for deadlines and elapsed time.
  virtual TimePoint Now() = 0;
  // Calendar time, for what users read as a date (identifiers made of the time).
  virtual WallTimePoint WallNow() = 0;
  virtual void SleepFor(Duration d) = 0;
  // Blocks until `event` is ready or Now() has reached `deadline`, whichever
  // comes first; true when the event is ready. The event is set by another
  // thread (a refresh running beside a wait, for example).
  virtual bool WaitUntil(const std::shared_future<void>& event, TimePoint deadline) = 0;
};

// The process's steady and system clocks and real sleeps.
Clock& RealClock();

// A clock that only moves when slept on or advanced; records every sleep.
// Its calendar time is its start plus the time it has moved. Time saturates
// at the end of the representable range instead of overflowing.
class FakeClock : public Clock {
 public:
  // 2024-01-02 03:04:05 UTC: a fixed calendar start, so identifiers made of
  // the time are known in advance.
  static constexpr int64_t kDefaultWallStartSeconds = 1704164645;

  FakeClock() = default;
  explicit FakeClock(WallTimePoint wall_start) : wall_start_(wall_start) {}

  TimePoint Now() override;
  WallTimePoint WallNow() override;
  void SleepFor(Duration d) override;
  // Waits (for real) until the event is ready or another thread has moved the
  // clock to the deadline.
  bool WaitUntil(const std::shared_future<void>& event, TimePoint deadline) override;

  void Advance(Duration d);
  std::vector<Duration> Sleeps() const;

 private:
  void MoveLocked(Duration d) QV_REQUIRES(mu_);

  mutable Mutex mu_;
  TimePoint now_ QV_GUARDED_BY(mu_){};
  WallTimePoint wall_start_{std::chrono::seconds(kDefaultWallStartSeconds)};
  std::vector<Duration> sleeps_ QV_GUARDED_BY(mu_);
};

class Random {
 public:
  virtual ~Random() = default;
  // Uniform in [0, 1).
  virtual double Uniform01() = 0;
};

// A thread-safe random source seeded from the system.
Random& RealRandom();

// Returns the same value every time; for tests.
class FixedRandom : public Random {
 public:
  explicit FixedRandom(double value) : value_(value) {}
  double Uniform01() override { return value_; }

 private:
  double value_;
};

}  // namespace base
