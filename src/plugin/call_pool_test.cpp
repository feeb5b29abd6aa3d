#include "plugin/call_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace plugin {
namespace {

using namespace std::chrono_literals;

// More calls than threads: the pool starts no more threads than its bound,
// every call runs, the ones beyond the bound wait in line, and the pool's end
// waits for all of them.
TEST(CallPoolTest, CallsBeyondTheBoundWaitInLine) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> running{0}, most{0}, done{0};
  {
    CallPool pool(3);
    for (int i = 0; i < 10; ++i) {
      pool.Submit([&] {
        const int now = ++running;
        for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
        }
        released.wait();
        --running;
        ++done;
      });
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (running.load() < 3 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(running.load(), 3);
    EXPECT_EQ(pool.threads(), 3u);
    EXPECT_EQ(pool.pending(), 10u);
    release.set_value();
  }
  EXPECT_EQ(done.load(), 10);
  EXPECT_EQ(most.load(), 3);
}

}  // namespace
}  // namespace plugin
