#include "plugin/call_pool.h"

#include <system_error>
#include <utility>

#include "platform/process.h"
#include "platform/thread.h"

namespace plugin {

CallPool::CallPool(size_t max_threads, std::chrono::milliseconds idle_before_release,
                   std::function<void()> release)
    : max_threads_(max_threads > 0 ? max_threads : 1),
      idle_before_release_(idle_before_release),
      release_(release ? std::move(release) : [] { platform::ReleaseFreedMemory(); }) {}

CallPool::~CallPool() {
  base::MutexLock lock(mu_);
  stopping_ = true;
  ready_.notify_all();
  lock.Await(ended_, [this]() QV_REQUIRES(mu_) { return threads_ == 0; });
}

void CallPool::Submit(std::function<void()> call) {
  {
    base::MutexLock lock(mu_);
    queue_.push_back(std::move(call));
    // Idle threads may not have woken for the calls already in line.
    if (queue_.size() > idle_ && threads_ < max_threads_) {
      try {
        platform::StartDetachedThread([this] { Work(); });
        ++threads_;
        return;
      } catch (const std::system_error&) {
        // No new thread: a running one takes the call when it is free; with
        // none, the call is refused to the caller.
        if (threads_ == 0) {
          queue_.pop_back();
          throw;
        }
      }
    }
  }
  ready_.notify_one();
}

size_t CallPool::threads() const {
  base::MutexLock lock(mu_);
  return threads_;
}

size_t CallPool::pending() const {
  base::MutexLock lock(mu_);
  return queue_.size() + running_;
}

void CallPool::Work() {
  bool release_due = false;  // this thread ended the last burst
  for (;;) {
    if (release_due) {
      // The memory goes back once no call has been taken for a while; a
      // call taken meanwhile makes its own burst, whose end decides again.
      release_due = false;
      bool idle_all_along = false;
      {
        base::MutexLock lock(mu_);
        ++idle_;
        const uint64_t taken = taken_;
        const auto called = [this]() QV_REQUIRES(mu_) { return stopping_ || !queue_.empty(); };
        idle_all_along = !lock.AwaitFor(ready_, idle_before_release_, called) && taken_ == taken;
        --idle_;
      }
      if (idle_all_along) release_();
    }
    std::function<void()> call;
    {
      base::MutexLock lock(mu_);
      ++idle_;
      lock.Await(ready_, [this]() QV_REQUIRES(mu_) { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) {  // stopping, nothing left in line
        if (--threads_ == 0) ended_.notify_all();
        return;
      }
      call = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
      ++taken_;
    }
    call();
    call = nullptr;  // what the call captured goes before the count drops
    {
      base::MutexLock lock(mu_);
      --running_;
      release_due = running_ == 0 && queue_.empty();
    }
  }
}

CallPool& ProcessCallPool() {
  static CallPool* pool = new CallPool();
  return *pool;
}

}  // namespace plugin
