// The state-change waiter: polls a platform object until it reaches a target
// state, with a growing pause between polls, a time-out and a grace period for
// a refresh still under way when the time-out strikes.
//
// Time comes from the injected clock alone, and the waiter behaves the same
// whichever clock it is given: each refresh runs on a thread of its own while
// the waiter waits on the clock for it or for the deadline, so the time-out and
// the grace period are observed while a slow refresh is still running. With a
// fake clock a refresh that "takes" 40 s advances the clock by 40 s, and the
// whole wait runs in microseconds.
//
// WaitForState is thread-safe as long as the refresh function is; it never
// returns while a refresh it started is still running, so the refresh may refer
// to the caller's locals.
#pragma once

#include <any>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace framework {

// What one refresh reports. An empty `object` means the object was not found.
struct RefreshResult {
  std::any object;
  std::string state;
  base::Error error;
};

using StateRefreshFunc = std::function<RefreshResult()>;

struct StateChangeConf {
  StateRefreshFunc refresh;
  std::vector<std::string> pending;
  // No target states: the wait is for the object's absence.
  std::vector<std::string> target;
  base::Duration timeout{};
  // Before the first refresh.
  base::Duration delay{};
  // Floor of the growing pause between refreshes.
  base::Duration min_poll_interval{};
  // A fixed pause between refreshes; used instead of the growing one when it
  // lies strictly between 0 and 180 seconds.
  base::Duration poll_interval{};
  // How many "not found" results in a row are tolerated (0 means 20).
  int not_found_checks = 20;
  // How many target results in a row end the wait (0 means 1).
  int continuous_target_occurrences = 1;
};

// Polls until the target is reached and returns the last refreshed object
// (empty for an absence wait). Fails with:
// - the refresh's own error, unchanged;
// - "couldn't find resource (%d retries)" after too many not-found results;
// - "unexpected state '%s', wanted target '%s'. last error: %s" for a state
//   that is neither pending nor target;
// - "timeout while waiting for state to become '%s' (last state: '%s',
//   timeout: %s)" and its variants, with ": <error>" appended when the refresh
//   under way at the time-out failed during the grace period.
[[nodiscard]] base::Result<std::any> WaitForState(const StateChangeConf& conf, base::Clock& clock);

}  // namespace framework
