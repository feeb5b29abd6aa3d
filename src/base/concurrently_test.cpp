#include "base/concurrently.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/cancellation.h"

namespace base {
namespace {

class FixedCancellation : public Cancellation {
 public:
  bool Cancelled() const override { return false; }
};

// Every task waits here until all `n` have arrived; a task that would only run
// after another had finished never arrives in time, and the meeting fails.
class Meeting {
 public:
  explicit Meeting(size_t n) : n_(n) {}
  bool Arrive() {
    std::unique_lock lock(mu_);
    if (++arrived_ == n_) cv_.notify_all();
    return cv_.wait_for(lock, std::chrono::seconds(20), [this] { return arrived_ == n_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t n_;
  size_t arrived_ = 0;
};

// A count that threads can wait on. (std::atomic's wait misses notifications
// in the MinGW build's libstdc++, which has no futex to wait on.)
class Count {
 public:
  void Add() {
    std::lock_guard lock(mu_);
    ++n_;
    cv_.notify_all();
  }
  void Reset() {
    std::lock_guard lock(mu_);
    n_ = 0;
  }
  void AwaitAtLeast(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return n_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_ = 0;
};

TEST(RunConcurrentlyTest, TasksRunAtOnceCarryingTheCallersCancellation) {
  for (size_t n : {1u, 2u, 5u}) {
    // The task the caller runs: the first, or one given.
    for (size_t here : {size_t{0}, n - 1}) {
      SCOPED_TRACE(testing::Message() << n << " tasks, task " << here << " on the caller");
      const FixedCancellation call;
      const CancellationScope scope(&call);
      Meeting meeting(n);
      std::vector<int> met(n, 0);
      std::vector<const Cancellation*> seen(n, nullptr);
      std::vector<std::thread::id> threads(n);
      std::vector<std::function<void()>> tasks;
      for (size_t i = 0; i < n; ++i) {
        tasks.push_back([&, i] {
          met[i] = meeting.Arrive() ? 1 : 0;
          seen[i] = CurrentCancellation();
          threads[i] = std::this_thread::get_id();
        });
      }
      RunConcurrently(tasks, here);
      for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(met[i], 1);
        EXPECT_EQ(seen[i], &call);
        // That one on the caller's own thread, which keeps its cancellation.
        EXPECT_EQ(threads[i] == std::this_thread::get_id(), i == here);
      }
      EXPECT_EQ(CurrentCancellation(), &call);
    }
  }
  RunConcurrently({});
}

// With every helper busy, a task waits for none: it runs on the calling thread.
TEST(RunConcurrentlyTest, ATaskNoHelperIsFreeForRunsOnTheCallingThread) {
  HelperThreads one(1);
  Count third_ran;
  std::thread::id second, third;
  const std::vector<std::function<void()>> tasks = {
      [] {},
      // Holds the one helper until the third task has run.
      [&] {
        second = std::this_thread::get_id();
        third_ran.AwaitAtLeast(1);
      },
      [&] {
        third = std::this_thread::get_id();
        third_ran.Add();
      },
  };
  RunConcurrently(tasks, one);
  EXPECT_NE(second, std::this_thread::get_id());
  EXPECT_EQ(third, std::this_thread::get_id());
}

TEST(RunConcurrentlyTest, AThrownExceptionComesBackOnceEveryTaskHasEnded) {
  std::atomic<int> finished{0};
  Count thrown;
  auto throwing = [&](const char* what) {
    return [&, what] {
      ++finished;
      thrown.Add();
      throw std::runtime_error(what);
    };
  };
  const std::vector<std::function<void()>> tasks = {
      [&] { ++finished; },
      throwing("second"),
      // Ends only after both others have thrown.
      [&] {
        thrown.AwaitAtLeast(2);
        ++finished;
      },
      throwing("fourth"),
  };
  // In task order, whichever task the caller runs.
  for (size_t here : {0, 3}) {
    SCOPED_TRACE(here);
    finished = 0;
    thrown.Reset();
    try {
      RunConcurrently(tasks, here);
      ADD_FAILURE() << "no exception came back";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "second");
    }
    EXPECT_EQ(finished.load(), 4);
  }
}

}  // namespace
}  // namespace base
