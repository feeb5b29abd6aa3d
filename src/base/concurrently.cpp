#include "base/concurrently.h"

#include <exception>
#include <system_error>
#include <utility>

#include "base/cancellation.h"

namespace base {

HelperThreads::HelperThreads(size_t max_threads)
    : max_threads_(max_threads > 0 ? max_threads : 1) {}

HelperThreads::~HelperThreads() {
  std::vector<std::thread> threads;
  {
    MutexLock lock(mu_);
    stopping_ = true;
    threads.swap(threads_);
  }
  ready_.notify_all();
  for (std::thread& t : threads) t.join();
}

bool HelperThreads::TryRun(std::function<void()> task) {
  {
    MutexLock lock(mu_);
    if (stopping_ || busy_ >= max_threads_) return false;
    ++busy_;
    queue_.push_back(std::move(task));
    // Idle threads may not have woken for the tasks already in line; as every
    // task in line is counted busy, a new thread stays within the bound.
    if (queue_.size() > idle_) {
      try {
        threads_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        queue_.pop_back();
        --busy_;
        return false;
      }
      return true;
    }
  }
  ready_.notify_one();
  return true;
}

void HelperThreads::Work() {
  for (;;) {
    std::function<void()> task;
    {
      MutexLock lock(mu_);
      ++idle_;
      lock.Await(ready_, [this]() QV_REQUIRES(mu_) { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;  // stopping, nothing left in line
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
    task = nullptr;  // what the task captured goes before the count drops
    MutexLock lock(mu_);
    --busy_;
  }
}

HelperThreads& ProcessHelperThreads() {
  static HelperThreads* helpers = new HelperThreads(kMaxHelperThreads);
  return *helpers;
}

void RunConcurrently(const std::vector<std::function<void()>>& tasks, size_t here,
                     HelperThreads& helpers) {
  if (tasks.empty()) return;
  if (here >= tasks.size()) here = 0;
  std::vector<std::exception_ptr> thrown(tasks.size());
  auto run = [&tasks, &thrown](size_t i) {
    try {
      tasks[i]();
    } catch (...) {
      thrown[i] = std::current_exception();
    }
  };

  Mutex mu;
  std::condition_variable ended;
  size_t left = 0;  // tasks handed on and not yet ended; guarded by mu
  const Cancellation* call = CurrentCancellation();
  std::vector<size_t> on_this_thread;
  for (size_t i = 0; i < tasks.size(); ++i) {
    if (i == here) continue;
    {
      MutexLock lock(mu);
      ++left;
    }
    const bool started = helpers.TryRun([&, call, i] {
      {
        const CancellationScope scope(call);
        run(i);
      }
      MutexLock lock(mu);
      if (--left == 0) ended.notify_one();
    });
    if (!started) {
      MutexLock lock(mu);
      --left;
      on_this_thread.push_back(i);
    }
  }
  run(here);
  for (size_t i : on_this_thread) run(i);
  {
    MutexLock lock(mu);
    lock.Await(ended, [&left] { return left == 0; });
  }

  for (const std::exception_ptr& e : thrown) {
    if (e) std::rethrow_exception(e);
  }
}

}  // namespace base
