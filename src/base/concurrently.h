// Runs a few pieces of work at once and waits for them all: the platform
// lookups of one read that do not wait for each other's answers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace base {

// The most helper threads of the process (ProcessHelperThreads) that run
// tasks for RunConcurrently at one time: a flood of calls then costs no more
// threads than this beside the call threads themselves.
inline constexpr size_t kMaxHelperThreads = 64;

// Threads that run the tasks RunConcurrently hands on, at most a fixed
// number of tasks at once. Threads start as tasks need them and then stay,
// waiting for the next. Thread-safe. The pool must outlive every task it
// runs; the process's pool is never destroyed.
class HelperThreads {
 public:
  explicit HelperThreads(size_t max_threads);
  HelperThreads(const HelperThreads&) = delete;
  HelperThreads& operator=(const HelperThreads&) = delete;
  // Waits for the tasks under way, then ends the threads.
  ~HelperThreads();

  // Runs `task` on a thread of the pool; false (and `task` not run) when
  // every thread the pool may have is busy, or no thread could be started.
  bool TryRun(std::function<void()> task);

 private:
  void Work();

  const size_t max_threads_;
  Mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_ QV_GUARDED_BY(mu_);
  size_t busy_ QV_GUARDED_BY(mu_) = 0;  // tasks handed on and not yet ended
  size_t idle_ QV_GUARDED_BY(mu_) = 0;
  bool stopping_ QV_GUARDED_BY(mu_) = false;
  std::vector<std::thread> threads_ QV_GUARDED_BY(mu_);
};

// The pool RunConcurrently uses by default, of kMaxHelperThreads threads.
HelperThreads& ProcessHelperThreads();

// Runs every task of `tasks` at once and returns once all have finished. The
// one at `here` (the first unless given; best the one expected to take
// longest, so the caller seldom waits for a helper's end) runs on the calling
// thread, each other one on a thread of `helpers` that carries the caller's
// cancellation (cancellation.h), so a request it sends stops when the
// caller's call is given up. A task no helper is free for runs on the calling
// thread after that one. An exception a task throws is rethrown here once
// every task has ended (the first in task order when several do).
//
// The tasks may refer to the caller's locals, which outlive them; each must be
// safe to run beside the others (they usually write one result each).
void RunConcurrently(const std::vector<std::function<void()>>& tasks, size_t here,
                     HelperThreads& helpers = ProcessHelperThreads());
inline void RunConcurrently(const std::vector<std::function<void()>>& tasks,
                            HelperThreads& helpers = ProcessHelperThreads()) {
  RunConcurrently(tasks, 0, helpers);
}

}  // namespace base
