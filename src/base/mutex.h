// A mutex and its scoped lock that clang's thread-safety analysis understands
// (std::mutex and std::lock_guard carry no annotations in libstdc++). Members
// it guards are declared QV_GUARDED_BY(mu_); code holds it through a MutexLock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "base/thread_annotations.h"

namespace base {

class QV_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

 private:
  friend class MutexLock;
  std::mutex mu_;
};

// Holds the mutex from construction to destruction.
class QV_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) QV_ACQUIRE(mu) : lock_(mu.mu_) {}
  ~MutexLock() QV_RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Waits on `cv` until `ready()` is true; the mutex is released while
  // waiting and held whenever `ready` runs, so a `ready` that reads guarded
  // members says so: [this]() QV_REQUIRES(mu_) { return done_; }.
  template <class Ready>
  void Await(std::condition_variable& cv, Ready ready) QV_NO_THREAD_SAFETY_ANALYSIS {
    cv.wait(lock_, std::move(ready));
  }
  // As Await, for at most `timeout`; returns `ready()`.
  template <class Rep, class Period, class Ready>
  bool AwaitFor(std::condition_variable& cv, std::chrono::duration<Rep, Period> timeout,
                Ready ready) QV_NO_THREAD_SAFETY_ANALYSIS {
    return cv.wait_for(lock_, timeout, std::move(ready));
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace base
