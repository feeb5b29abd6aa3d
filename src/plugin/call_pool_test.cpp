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

// The heap's free memory goes back once the pool has run no call for a while
// after a burst: once per idle spell, never while a call runs, never between
// calls that follow each other closely; and a pool waiting to give it back
// still ends at once.
TEST(CallPoolTest, MemoryGoesBackOnceThePoolIdles) {
  std::atomic<int> releases{0}, running{0}, released_while_running{0};
  auto release = [&] {
    ++releases;
    if (running.load() != 0) ++released_while_running;
  };
  auto run = [&](CallPool& pool) {
    std::promise<void> done;
    pool.Submit([&] {
      ++running;
      std::this_thread::sleep_for(1ms);
      --running;
      done.set_value();
    });
    done.get_future().wait();
  };
  auto wait_for_releases = [&](int n) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (releases.load() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
  };
  {
    // Each call is a burst of its own, and none is followed by an hour without calls.
    const auto started = std::chrono::steady_clock::now();
    {
      CallPool pool(4, std::chrono::hours(1), release);
      for (int i = 0; i < 5; ++i) run(pool);
    }
    EXPECT_EQ(releases.load(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);  // the end did not wait an hour
  }
  {
    CallPool pool(4, 20ms, release);
    for (int i = 0; i < 3; ++i) run(pool);
    wait_for_releases(1);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(releases.load(), 1);  // once for the idle spell, not again
    run(pool);
    wait_for_releases(2);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(releases.load(), 2);
  }
  EXPECT_EQ(released_while_running.load(), 0);
}

}  // namespace
}  // namespace plugin
