// The threads that run the host's calls: at most a fixed number at once,
// the calls beyond them waiting in line, first come first served, so a flood
// of calls costs queue entries instead of a thread (and its stack and
// descriptors) each. Threads start as calls need them and then stay. Once
// the pool has run no call for a while after the last call of a burst, the
// memory the heap keeps free is given back to the system: the calls of one
// run of the host follow each other closely and reuse it, where giving it
// back after each call would have the next one fault every page in again.
//
// Thread-safe. The pool must outlive every call it runs; the process ends
// without destroying it (calls may be in a long wait then).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

#include "base/mutex.h"

namespace plugin {

// The most calls that run at once: far more than a host runs in parallel (10
// by default), so calls in long waits (a release, an add-on's provisioning)
// leave room for the rest.
inline constexpr size_t kMaxRunningCalls = 64;

// How long the pool runs no call before the heap's free memory is given back.
inline constexpr std::chrono::milliseconds kIdleBeforeRelease{1000};

class CallPool {
 public:
  // `release` gives the heap's free memory back, once `idle_before_release`
  // has passed with no call after a burst.
  explicit CallPool(size_t max_threads = kMaxRunningCalls,
                    std::chrono::milliseconds idle_before_release = kIdleBeforeRelease,
                    std::function<void()> release = nullptr);
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;
  // Waits for the calls in line and under way, then for the threads to end.
  ~CallPool();

  // Runs `call` on a thread of the pool, now or once a thread is free. Throws
  // std::system_error (and keeps nothing) when the pool has no thread and
  // cannot start one.
  void Submit(std::function<void()> call);

  // Threads started so far, and calls running or waiting; for tests.
  size_t threads() const;
  size_t pending() const;

 private:
  void Work();

  const size_t max_threads_;
  const std::chrono::milliseconds idle_before_release_;
  const std::function<void()> release_;
  mutable base::Mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_ QV_GUARDED_BY(mu_);
  size_t idle_ QV_GUARDED_BY(mu_) = 0;
  size_t running_ QV_GUARDED_BY(mu_) = 0;
  uint64_t taken_ QV_GUARDED_BY(mu_) = 0;  // calls taken from the line so far
  bool stopping_ QV_GUARDED_BY(mu_) = false;
  // Threads run detached: the process's pool is never destroyed, and the
  // process may end while they wait for calls.
  size_t threads_ QV_GUARDED_BY(mu_) = 0;
  std::condition_variable ended_;
};

// The pool every served call of the process runs on.
CallPool& ProcessCallPool();

}  // namespace plugin
