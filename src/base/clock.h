// Time and randomness as dependencies: production code takes a Clock and a
// Random, tests pass fakes so that a 20-minute wait or a 900-second back-off
// runs in microseconds and never sleeps.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "base/mutex.h"

namespace base {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  virtual void SleepFor(Duration d) = 0;
};

// The process's steady clock and real sleeps. Thread-safe.
Clock& RealClock();

// A clock that only moves when slept on; records every sleep. Thread-safe.
class FakeClock : public Clock {
 public:
  TimePoint Now() override;
  void SleepFor(Duration d) override;
  void Advance(Duration d);
  std::vector<Duration> Sleeps() const;

 private:
  mutable Mutex mu_;
  TimePoint now_ QV_GUARDED_BY(mu_){};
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
