// Detached threads started in quick succession from several threads at once,
// most of them ending before their starter has moved on: each runs its body
// exactly once, with what it was given.
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(StartDetachedThreadTest, EveryShortLivedThreadRunsItsOwnBodyOnce) {
  constexpr int kStarters = 4;
  constexpr int kThreadsEach = 5000;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> runs(kStarters * kThreadsEach, 0);
  int done = 0;
  std::vector<std::thread> starters;
  for (int s = 0; s < kStarters; ++s) {
    starters.emplace_back([&, s] {
      for (int i = 0; i < kThreadsEach; ++i) {
        const int slot = s * kThreadsEach + i;
        StartDetachedThread([&, slot] {
          std::lock_guard<std::mutex> lock(mu);
          ++runs[slot];
          ++done;
          cv.notify_all();
        });
      }
    });
  }
  for (auto& t : starters) t.join();
  std::unique_lock<std::mutex> lock(mu);
  // Only a guard against a hang: the threads run in well under a second.
  ASSERT_TRUE(cv.wait_for(lock, 120s, [&] { return done >= static_cast<int>(runs.size()); }))
      << done << " of " << runs.size() << " threads ran";
  for (size_t slot = 0; slot < runs.size(); ++slot) {
    ASSERT_EQ(runs[slot], 1) << "thread " << slot;
  }
}

// A thread's body, and what it holds, is let go once it has run.
TEST(StartDetachedThreadTest, LetsGoOfItsBodyAfterRunning) {
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  std::mutex mu;
  std::condition_variable cv;
  bool ran = false;
  StartDetachedThread([held = std::move(held), &mu, &cv, &ran] {
    std::lock_guard<std::mutex> lock(mu);
    ran = *held == 7;
    cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return ran; }));
  }
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!watch.expired() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace platform
