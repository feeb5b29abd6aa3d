#include "support/fake_clock.h"

#include <chrono>

namespace testsupport {
namespace {

bool Ready(const std::shared_future<void>& event) {
  return event.wait_for(base::Duration::zero()) == std::future_status::ready;
}

}  // namespace

base::TimePoint FakeClock::Now() {
  base::MutexLock lock(mu_);
  return now_;
}

base::WallTimePoint FakeClock::WallNow() {
  base::MutexLock lock(mu_);
  const auto moved = std::chrono::duration_cast<base::WallTimePoint::duration>(now_.time_since_epoch());
  if (base::WallTimePoint::max() - wall_start_ < moved) return base::WallTimePoint::max();
  return wall_start_ + moved;
}

void FakeClock::SleepFor(base::Duration d) {
  base::MutexLock lock(mu_);
  sleeps_.push_back(d);
  MoveLocked(d);
}

void FakeClock::Advance(base::Duration d) {
  base::MutexLock lock(mu_);
  MoveLocked(d);
}

void FakeClock::MoveLocked(base::Duration d) {
  if (d <= base::Duration::zero()) return;
  now_ = base::TimePoint::max() - now_ < d ? base::TimePoint::max() : now_ + d;
}

bool FakeClock::WaitUntil(const std::shared_future<void>& event, base::TimePoint deadline) {
  // The wait on the event ends as soon as it is set; a move of this clock by
  // another thread is noticed within a millisecond.
  for (;;) {
    if (Ready(event)) return true;
    if (Now() >= deadline) return false;
    if (event.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) return true;
  }
}

std::vector<base::Duration> FakeClock::Sleeps() const {
  base::MutexLock lock(mu_);
  return sleeps_;
}

}  // namespace testsupport
