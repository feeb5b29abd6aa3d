#include "framework/waiter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "base/cancellation.h"
#include "base/log.h"
#include "support/fake_clock.h"
#include "support/fake_log.h"

namespace framework {
namespace {

using namespace std::chrono_literals;
using base::Duration;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// One scripted refresh answer.
struct Poll {
  // Not explicit, so the tables can write an answer as {"failed"} or {"", false}. The defaults
  // give a found object, no error and no movement of the clock.
  Poll(std::string state, bool found = true, std::string error = "", Duration takes = {})
      : state(std::move(state)), found(found), error(std::move(error)), takes(takes) {}
  std::string state;
  bool found;
  std::string error;
  Duration takes;  // how far the refresh moves the fake clock
};

// Answers refreshes from a script (repeating its last entry) and records when
// each refresh started, relative to the creation of the script.
class Script {
 public:
  Script(testsupport::FakeClock& clock, std::vector<Poll> polls)
      : clock_(clock), polls_(std::move(polls)), start_(clock.Now()) {}

  // The returned function captures this, so the script must outlive the wait that uses it.
  StateRefreshFunc Func() {
    return [this]() -> RefreshResult {
      // The number of earlier calls selects the entry and the last index caps it: with two
      // entries, the first three calls use entries 0, 1 and 1.
      const size_t i = std::min(calls_.size(), polls_.size() - 1);
      // Recorded before the clock is advanced, so the entry is the start of the refresh and not
      // its end.
      calls_.push_back(clock_.Now() - start_);
      const Poll& p = polls_[i];
      clock_.Advance(p.takes);
      RefreshResult r;
      // The object is the number of this call counted from 1, since the call has already been
      // recorded. Tests use it to tell which refresh supplied the returned object. A missing entry
      // leaves the object empty, which is what the waiter takes as not found.
      if (p.found) r.object = static_cast<int>(calls_.size());
      r.state = p.state;
      if (!p.error.empty()) r.error = base::Error::New(p.error);
      return r;
    };
  }
  // Meant to be read once WaitForState has returned, because refreshes append to the vector from
  // their own threads without a lock.
  const std::vector<Duration>& Calls() const { return calls_; }

 private:
  testsupport::FakeClock& clock_;
  std::vector<Poll> polls_;
  base::TimePoint start_;
  std::vector<Duration> calls_;
};

std::vector<Poll> Repeat(const Poll& p, int n, std::vector<Poll> then) {
  std::vector<Poll> out(static_cast<size_t>(n), p);
  out.insert(out.end(), then.begin(), then.end());
  return out;
}

const Poll kPending{"pending"};
const Poll kDone{"succeeded"};
const Poll kMissing{"", false};

// Leaves refresh unset, so a test must assign it before waiting. The intervals stay zero, which
// selects the growing pause. Twenty minutes leaves ample room for the fake-clock waits that should
// end otherwise: the longest, 21 refreshes with 20 pauses, takes 152.6s.
StateChangeConf BaseConf() {
  StateChangeConf conf;
  conf.pending = {"pending"};
  conf.target = {"succeeded"};
  conf.timeout = 20min;
  return conf;
}

TEST(WaitForStateTest, PausesBetweenRefreshes) {
  struct Case {
    const char* name;
    Duration delay;
    Duration min_poll_interval;
    Duration poll_interval;
    int occurrences;
    std::vector<Poll> polls;
    std::vector<Duration> want_sleeps;
    // The pauses between refreshes as the TRACE lines name them.
    std::vector<std::string> want_traced;
  };
  const Case cases[] = {
      {"doubling from 100ms, capped at 10s",
       {},
       {},
       {},
       1,
       Repeat(kPending, 9, {kDone}),
       {100ms, 200ms, 400ms, 800ms, 1600ms, 3200ms, 6400ms, 10s, 10s},
       {"100ms", "200ms", "400ms", "800ms", "1.6s", "3.2s", "6.4s", "10s", "10s"}},
      {"raised to the minimum poll interval",
       {},
       3s,
       {},
       1,
       Repeat(kPending, 3, {kDone}),
       {3s, 6s, 10s},
       {"3s", "6s", "10s"}},
      {"raised to a minimum poll interval below the first pause's double",
       {},
       150ms,
       {},
       1,
       Repeat(kPending, 3, {kDone}),
       {150ms, 300ms, 600ms},
       {"150ms", "300ms", "600ms"}},
      {"a poll interval replaces the schedule",
       {},
       3s,
       5s,
       1,
       Repeat(kPending, 3, {kDone}),
       {5s, 5s, 5s},
       {"5s", "5s", "5s"}},
      {"a poll interval of 180s is ignored",
       {},
       {},
       180s,
       1,
       Repeat(kPending, 2, {kDone}),
       {100ms, 200ms},
       {"100ms", "200ms"}},
      {"delay before the first refresh",
       2s,
       {},
       {},
       1,
       Repeat(kPending, 2, {kDone}),
       {2s, 100ms, 200ms},
       {"100ms", "200ms"}},
      {"no doubling while target results are counted",
       {},
       {},
       {},
       3,
       {kPending, kDone, kDone, kDone},
       {100ms, 100ms, 100ms},
       {"100ms", "100ms", "100ms"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::LogCapture log;
    testsupport::FakeClock clock;
    Script script(clock, c.polls);
    StateChangeConf conf = BaseConf();
    conf.refresh = script.Func();
    conf.delay = c.delay;
    conf.min_poll_interval = c.min_poll_interval;
    conf.poll_interval = c.poll_interval;
    conf.continuous_target_occurrences = c.occurrences;

    base::Result<std::any> got = WaitForState(conf, clock);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(std::any_cast<int>(*got), static_cast<int>(c.polls.size()));
    EXPECT_THAT(clock.Sleeps(), ElementsAreArray(c.want_sleeps));

    std::vector<std::string> want_trace;
    for (const std::string& pause : c.want_traced) {
      want_trace.push_back("[TRACE] Waiting " + pause + " before next try");
    }
    EXPECT_THAT(log.LinesStartingWith("[TRACE]"), ElementsAreArray(want_trace));
  }
}

TEST(WaitForStateTest, LogsTheTargetsAsAList) {
  fake::LogCapture log;
  testsupport::FakeClock clock;
  Script script(clock, {{"ok"}});
  StateChangeConf conf = BaseConf();
  conf.target = {"succeeded", "ok"};
  conf.refresh = script.Func();
  ASSERT_TRUE(WaitForState(conf, clock).ok());
  EXPECT_THAT(log.Lines(), ElementsAre("[DEBUG] Waiting for state to become: [succeeded ok]"));
}

TEST(WaitForStateTest, Outcomes) {
  struct Case {
    const char* name;
    std::vector<std::string> pending;
    std::vector<std::string> target;
    int not_found_checks;
    int occurrences;
    std::vector<Poll> polls;
    size_t want_calls;
    std::string want_error;  // empty: success with the last refreshed object
  };
  const std::vector<std::string> pending = {"pending"};
  const std::vector<std::string> target = {"succeeded"};
  const Case cases[] = {
      {"target reached", pending, target, 0, 0, {kPending, kDone}, 2, ""},
      {"refresh error ends the wait",
       pending,
       target,
       0,
       0,
       {kPending, {"", false, "release lookup failed"}},
       2,
       "release lookup failed"},
      {"not found more often than the checks (default 20)", pending, target, 0, 0,
       Repeat(kMissing, 30, {}), 21, "couldn't find resource (21 retries)"},
      {"not-found count resets once found",
       pending,
       target,
       2,
       0,
       {kMissing, kMissing, kPending, kMissing, kMissing, kDone},
       6,
       ""},
      {"not found within the checks",
       pending,
       target,
       2,
       0,
       {kMissing, kMissing, kMissing},
       3,
       "couldn't find resource (3 retries)"},
      {"absence reached", {"deleting"}, {}, 0, 0, {{"deleting"}, kMissing}, 2, ""},
      {"continuous target occurrences, pending resets",
       pending,
       target,
       0,
       3,
       {kDone, kDone, kPending, kDone, kDone, kDone},
       6,
       ""},
      {"continuous target occurrences, not found resets",
       pending,
       target,
       0,
       2,
       {kDone, kMissing, kDone, kDone},
       4,
       ""},
      {"unexpected state",
       pending,
       {"succeeded", "ok"},
       0,
       0,
       {kPending, {"failed"}},
       2,
       "unexpected state 'failed', wanted target 'succeeded, ok'. last error: "},
      {"without pending states any other state is unexpected",
       {},
       target,
       0,
       0,
       {{"x"}, {"y"}, kDone},
       1,
       "unexpected state 'x', wanted target 'succeeded'. last error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::LogCapture log;
    testsupport::FakeClock clock;
    Script script(clock, c.polls);
    StateChangeConf conf = BaseConf();
    conf.pending = c.pending;
    conf.target = c.target;
    conf.not_found_checks = c.not_found_checks;
    conf.continuous_target_occurrences = c.occurrences;
    conf.refresh = script.Func();

    base::Result<std::any> got = WaitForState(conf, clock);
    EXPECT_EQ(script.Calls().size(), c.want_calls);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      if (c.polls.back().found) {
        EXPECT_EQ(std::any_cast<int>(*got), static_cast<int>(c.want_calls));
      } else {
        EXPECT_FALSE(got->has_value());
      }
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.want_error);
    }
    EXPECT_THAT(log.LinesStartingWith("[WARN]"), IsEmpty());
  }
}

TEST(WaitForStateTest, TimesOut) {
  struct Case {
    const char* name;
    std::vector<std::string> pending;
    std::vector<std::string> target;
    Duration timeout;
    Duration delay;
    std::vector<Poll> polls;
    const char* want_error;
    const char* want_warn;
  };
  const Case cases[] = {
      {"pending until the time-out",
       {"pending"},
       {"succeeded"},
       20min,
       {},
       {kPending},
       "timeout while waiting for state to become 'succeeded' (last state: 'pending', timeout: "
       "20m0s)",
       "[WARN] WaitForState timeout after 20m0s"},
      {"several targets",
       {"pending"},
       {"succeeded", "ok"},
       26h,
       {},
       {kPending},
       "timeout while waiting for state to become 'succeeded, ok' (last state: 'pending', "
       "timeout: 26h0m0s)",
       "[WARN] WaitForState timeout after 26h0m0s"},
      {"absence wait",
       {"deleting"},
       {},
       1min,
       {},
       {{"deleting"}},
       "timeout while waiting for resource to be gone (last state: 'deleting', timeout: 1m0s)",
       "[WARN] WaitForState timeout after 1m0s"},
      {"no last state known",
       {"pending"},
       {"succeeded"},
       1min,
       {},
       {{"", false}},
       "timeout while waiting for state to become 'succeeded' (timeout: 1m0s)",
       "[WARN] WaitForState timeout after 1m0s"},
      {"delay longer than the time-out",
       {"pending"},
       {"succeeded"},
       1s,
       5s,
       {kDone},
       "timeout while waiting for state to become 'succeeded' (timeout: 1s)",
       "[WARN] WaitForState timeout after 1s"},
      {"zero time-out",
       {"pending"},
       {"succeeded"},
       0s,
       {},
       {kDone},
       "timeout while waiting for state to become 'succeeded'",
       "[WARN] WaitForState timeout after 0s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::LogCapture log;
    testsupport::FakeClock clock;
    const base::TimePoint start = clock.Now();
    Script script(clock, c.polls);
    StateChangeConf conf = BaseConf();
    conf.pending = c.pending;
    conf.target = c.target;
    conf.timeout = c.timeout;
    conf.delay = c.delay;
    conf.not_found_checks = 1'000'000;
    conf.refresh = script.Func();

    base::Result<std::any> got = WaitForState(conf, clock);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.want_error);
    EXPECT_EQ(clock.Now() - start, c.timeout) << "sleeps stop at the time-out";
    for (Duration call : script.Calls()) EXPECT_LT(call, c.timeout);
    EXPECT_THAT(log.LinesStartingWith("[WARN]"),
                ElementsAre(c.want_warn, "[WARN] WaitForState starting 30s refresh grace period"));
    EXPECT_THAT(log.LinesStartingWith("[ERROR]"), IsEmpty());
  }
}

// The refresh under way at the time-out may still deliver the target within
// 30 seconds; anything else it reports becomes part of the time-out error.
TEST(WaitForStateTest, GracePeriodForARefreshUnderWay) {
  struct Case {
    const char* name;
    Poll late;               // starts at 0.2s, before the 1-minute time-out
    const char* want_error;  // null: success
    bool want_grace_exceeded;
  };
  const Case cases[] = {
      {"target delivered within the grace period", {"succeeded", true, "", 85s}, nullptr, false},
      {"pending state within the grace period",
       {"pending", true, "", 85s},
       "timeout while waiting for state to become 'succeeded' (last state: 'pending', timeout: "
       "1m0s)",
       false},
      {"refresh error within the grace period",
       {"", false, "connection reset", 70s},
       "timeout while waiting for state to become 'succeeded' (timeout: 1m0s): connection reset",
       false},
      {"unexpected state within the grace period",
       {"failed", true, "", 70s},
       "timeout while waiting for state to become 'succeeded' (last state: 'failed', timeout: "
       "1m0s): unexpected state 'failed', wanted target 'succeeded'. last error: ",
       false},
      {"target delivered after the grace period",
       {"succeeded", true, "", 95s},
       "timeout while waiting for state to become 'succeeded' (last state: 'starting', timeout: "
       "1m0s)",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::LogCapture log;
    testsupport::FakeClock clock;
    Script script(clock, {{"starting"}, c.late});
    StateChangeConf conf = BaseConf();
    conf.pending = {"pending", "starting"};
    conf.timeout = 1min;
    conf.refresh = script.Func();

    base::Result<std::any> got = WaitForState(conf, clock);
    EXPECT_EQ(script.Calls().size(), 2u);
    if (c.want_error == nullptr) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(std::any_cast<int>(*got), 2);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.want_error);
    }
    EXPECT_THAT(log.LinesStartingWith("[WARN]"),
                ElementsAre("[WARN] WaitForState timeout after 1m0s",
                            "[WARN] WaitForState starting 30s refresh grace period"));
    if (c.want_grace_exceeded) {
      EXPECT_THAT(log.LinesStartingWith("[ERROR]"),
                  ElementsAre("[ERROR] WaitForState exceeded refresh grace period"));
    } else {
      EXPECT_THAT(log.LinesStartingWith("[ERROR]"), IsEmpty());
    }
  }
}

TEST(WaitForStateTest, RefreshErrorKeepsItsDetail) {
  struct PlatformError {
    std::string id;
  };
  fake::LogCapture log;
  testsupport::FakeClock clock;
  StateChangeConf conf = BaseConf();
  conf.refresh = [] {
    return RefreshResult{{}, "", base::Error::WithDetail("gone", PlatformError{"not_found"})};
  };
  base::Result<std::any> got = WaitForState(conf, clock);
  ASSERT_FALSE(got.ok());
  ASSERT_NE(got.error().As<PlatformError>(), nullptr);
  EXPECT_EQ(got.error().As<PlatformError>()->id, "not_found");
}

TEST(WaitForStateTest, ExceptionFromRefreshBecomesAnError) {
  fake::LogCapture log;
  testsupport::FakeClock clock;
  StateChangeConf conf = BaseConf();
  conf.refresh = []() -> RefreshResult { throw std::runtime_error("bad record"); };
  base::Result<std::any> got = WaitForState(conf, clock);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "refresh failed: bad record");
}

// The waiter watches the clock while a refresh is still running, whichever
// clock it has: a fake clock moved past the deadline by another thread ends
// the wait's patience as the real clock's passing time does below.
TEST(WaitForStateTest, FakeClockMovedWhileARefreshIsUnderWay) {
  struct Case {
    const char* name;
    Duration moved;          // while the refresh blocks
    const char* want_error;  // null: the late answer counts
    bool want_grace_exceeded;
  };
  const Case cases[] = {
      {.name = "answer within the grace period",
       .moved = 70s,
       .want_error = nullptr,
       .want_grace_exceeded = false},
      {.name = "answer after the grace period",
       .moved = 95s,
       .want_error = "timeout while waiting for state to become 'succeeded' (timeout: 1m0s)",
       .want_grace_exceeded = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::LogCapture log;
    testsupport::FakeClock clock;
    std::promise<void> started, release;
    std::shared_future<void> released = release.get_future().share();
    StateChangeConf conf = BaseConf();
    conf.timeout = 1min;
    conf.refresh = [&started, released] {
      started.set_value();
      released.wait();
      return RefreshResult{std::string("record"), "succeeded", {}};
    };
    std::future<base::Result<std::any>> waiting =
        std::async(std::launch::async, [&] { return WaitForState(conf, clock); });

    started.get_future().wait();
    clock.Advance(c.moved);
    // Seen while the refresh still blocks.
    const std::string want_log = c.want_grace_exceeded
                                     ? "[ERROR] WaitForState exceeded refresh grace period"
                                     : "[WARN] WaitForState starting 30s refresh grace period";
    for (int i = 0; i < 5000 && !testing::Value(log.Lines(), testing::Contains(want_log)); ++i) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_THAT(log.Lines(), testing::Contains(want_log));
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout)
        << "the wait returned before the refresh it started had ended";
    release.set_value();

    base::Result<std::any> got = waiting.get();
    if (c.want_error == nullptr) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(std::any_cast<std::string>(*got), "record");
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.want_error);
    }
    EXPECT_THAT(log.LinesStartingWith("[WARN]"),
                ElementsAre("[WARN] WaitForState timeout after 1m0s",
                            "[WARN] WaitForState starting 30s refresh grace period"));
  }
}

// With the real clock a refresh that outlasts the time-out is still awaited
// within the grace period.
TEST(WaitForStateTest, RealClockRefreshUnderWayAtTheTimeout) {
  fake::LogCapture log;
  int calls = 0;
  StateChangeConf conf = BaseConf();
  conf.timeout = 20ms;
  conf.refresh = [&calls] {
    ++calls;
    std::this_thread::sleep_for(100ms);
    return RefreshResult{std::string("record"), "succeeded", {}};
  };
  base::Result<std::any> got = WaitForState(conf, base::RealClock());
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(std::any_cast<std::string>(*got), "record");
  EXPECT_EQ(calls, 1);
  EXPECT_THAT(log.LinesStartingWith("[WARN]"),
              ElementsAre("[WARN] WaitForState timeout after 20ms",
                          "[WARN] WaitForState starting 30s refresh grace period"));
}

TEST(WaitForStateTest, RealClockPollsUntilTarget) {
  fake::LogCapture log;
  int calls = 0;
  StateChangeConf conf = BaseConf();
  conf.poll_interval = 1ms;
  conf.refresh = [&calls] {
    ++calls;
    return RefreshResult{calls, calls < 3 ? "pending" : "succeeded", {}};
  };
  base::Result<std::any> got = WaitForState(conf, base::RealClock());
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(std::any_cast<int>(*got), 3);
  EXPECT_THAT(log.Lines(), Not(testing::Contains(HasSubstr("[WARN]"))));
}

// A call the host gives up while the wait runs: the refresh sees the call's
// cancellation on the worker's thread, and no refresh follows the one under
// way when it came.
TEST(WaitForStateTest, ACancelledCallRefreshesNoMore) {
  struct Flag : base::Cancellation {
    bool Cancelled() const override { return set.load(); }
    std::atomic<bool> set{false};
  } call;
  const base::CancellationScope scope(&call);
  testsupport::FakeClock clock;
  int refreshes = 0;
  StateChangeConf conf = BaseConf();
  conf.refresh = [&]() -> RefreshResult {
    ++refreshes;
    EXPECT_EQ(base::CurrentCancellation(), &call);
    if (refreshes == 2) call.set.store(true);
    return {std::any(1), "pending", {}};
  };
  auto waited = WaitForState(conf, clock);
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error().message(), base::kCallCancelled);
  EXPECT_EQ(refreshes, 2);
}

}  // namespace
}  // namespace framework
