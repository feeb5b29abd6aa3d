// The clock and random source of tests: time moves only when a test or the
// code under test moves it, and randomness is a fixed value, so a 20-minute
// wait or a 900-second back-off runs in microseconds and never sleeps.
#pragma once

#include <cstdint>
#include <future>
#include <vector>

#include "base/clock.h"
#include "base/mutex.h"

namespace testsupport {

// A clock that only moves when slept on or advanced; records every sleep.
// Its calendar time is its start plus the time it has moved. Time saturates
// at the end of the representable range instead of overflowing.
class FakeClock : public base::Clock {
 public:
  // 2024-01-02 03:04:05 UTC: a fixed calendar start, so identifiers made of
  // the time are known in advance.
  static constexpr int64_t kDefaultWallStartSeconds = 1704164645;

  FakeClock() = default;
  explicit FakeClock(base::WallTimePoint wall_start) : wall_start_(wall_start) {}

  base::TimePoint Now() override;
  base::WallTimePoint WallNow() override;
  void SleepFor(base::Duration d) override;
  // Waits (for real) until the event is ready or another thread has moved the
  // clock to the deadline.
  bool WaitUntil(const std::shared_future<void>& event, base::TimePoint deadline) override;

  void Advance(base::Duration d);
  std::vector<base::Duration> Sleeps() const;

 private:
  void MoveLocked(base::Duration d) QV_REQUIRES(mu_);

  mutable base::Mutex mu_;
  base::TimePoint now_ QV_GUARDED_BY(mu_){};
  base::WallTimePoint wall_start_{std::chrono::seconds(kDefaultWallStartSeconds)};
  std::vector<base::Duration> sleeps_ QV_GUARDED_BY(mu_);
};

// Returns the same value every time; for tests.
class FixedRandom : public base::Random {
 public:
  explicit FixedRandom(double value) : value_(value) {}
  double Uniform01() override { return value_; }

 private:
  double value_;
};

}  // namespace testsupport
