// Time and randomness as dependencies: production code takes a Clock and a
// Random, tests pass fakes so that a 20-minute wait or a 900-second back-off
// runs in microseconds and never sleeps.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>

namespace base {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;
using WallTimePoint = std::chrono::system_clock::time_point;

// Every method of every implementation is thread-safe.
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

class Random {
 public:
  virtual ~Random() = default;
  // Uniform in [0, 1).
  virtual double Uniform01() = 0;
};

// A thread-safe random source seeded from the system.
Random& RealRandom();

}  // namespace base
