#include "framework/retry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "support/fake_clock.h"

namespace framework {
namespace {

using namespace std::chrono_literals;
using base::Duration;
using ::testing::ElementsAreArray;

constexpr const char* kLogChannel =
    "App hasn't yet been assigned a log channel. Please try again momentarily.";

// Keeps the waiter's lines out of the test output.
class QuietLog {
 public:
  QuietLog() {
    base::SetLogCapture([](std::string_view) {});
  }
  // Replaces the discarding callback with an empty function, so it does not outlive the test.
  ~QuietLog() { base::SetLogCapture({}); }
};

// The two kinds without an error text take separate paths in Retry: a retryable one leaves the
// waiter's time-out error to be returned, while a failing one gets a substitute text.
enum class Kind { kSuccess, kRetry, kRetryWithoutError, kFail };

// `takes` is how far the clock moves while the attempt runs, which lets an attempt straddle the
// time-out.
struct Attempt {
  Kind kind;
  std::string error;
  Duration takes;
};

TEST(RetryTest, Outcomes) {
  struct Case {
    const char* name;
    Duration timeout;
    std::vector<Attempt> attempts;  // the last one repeats
    std::vector<Duration> want_times;
    std::string want_error;  // empty: success
  };
  const Case cases[] = {
      {"success at once", 2min, {{Kind::kSuccess, "", {}}}, {0s}, ""},
      {"success after retries",
       2min,
       {{Kind::kRetry, kLogChannel, {}}, {Kind::kRetry, kLogChannel, {}}, {Kind::kSuccess, "", {}}},
       {0s, 500ms, 1500ms},
       ""},
      {"non-retryable error ends at once",
       2min,
       {{Kind::kRetry, kLogChannel, {}}, {Kind::kFail, "Invalid URL", {}}},
       {0s, 500ms},
       "Invalid URL"},
      {"time-out returns the last retryable error itself",
       10s,
       {{Kind::kRetry, "first", {}}, {Kind::kRetry, kLogChannel, {}}},
       {0s, 500ms, 1500ms, 3500ms, 7500ms},
       kLogChannel},
      {"time-out without any error text",
       10s,
       {{Kind::kRetryWithoutError, "", {}}},
       {0s, 500ms, 1500ms, 3500ms, 7500ms},
       "timeout while waiting for state to become 'success' (last state: 'retryableerror', "
       "timeout: 10s)"},
      {"attempt under way at the time-out may still succeed",
       10s,
       {{Kind::kRetry, "still there", {}},
        {Kind::kRetry, "still there", {}},
        {Kind::kRetry, "still there", {}},
        {Kind::kRetry, "still there", {}},
        {Kind::kSuccess, "", 5s}},
       {0s, 500ms, 1500ms, 3500ms, 7500ms},
       ""},
      {"non-retryable failure without a text",
       1min,
       {{Kind::kFail, "", {}}},
       {0s},
       "retry step failed without an error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuietLog quiet;
    testsupport::FakeClock clock;
    const base::TimePoint start = clock.Now();
    std::vector<Duration> times;
    const base::Error err = Retry(
        c.timeout,
        [&]() -> RetryAttempt {
          const Attempt& a = c.attempts[std::min(times.size(), c.attempts.size() - 1)];
          times.push_back(clock.Now() - start);
          clock.Advance(a.takes);
          switch (a.kind) {
            case Kind::kSuccess:
              return std::nullopt;
            case Kind::kRetry:
              return RetryableError(base::Error::New(a.error));
            case Kind::kRetryWithoutError:
              return RetryableError(base::Error());
            case Kind::kFail:
              return NonRetryableError(a.error.empty() ? base::Error() : base::Error::New(a.error));
          }
          return std::nullopt;
        },
        clock);
    EXPECT_THAT(times, ElementsAreArray(c.want_times));
    EXPECT_EQ(err.message(), c.want_error);
  }
}

TEST(RetryTest, AttemptTimesOnTheWaiterSchedule) {
  QuietLog quiet;
  testsupport::FakeClock clock;
  const base::TimePoint start = clock.Now();
  std::vector<Duration> times;
  const base::Error err = Retry(
      1min,
      [&] {
        times.push_back(clock.Now() - start);
        return RetryableError(base::Error::New(kLogChannel));
      },
      clock);
  EXPECT_EQ(err.message(), kLogChannel);
  EXPECT_THAT(times, ElementsAreArray<Duration>({0s, 500ms, 1500ms, 3500ms, 7500ms, 15500ms,
                                                 25500ms, 35500ms, 45500ms, 55500ms}));
}

TEST(RetryTest, ReturnedErrorKeepsItsDetail) {
  struct PlatformError {
    int status;
  };
  QuietLog quiet;
  testsupport::FakeClock clock;
  const base::Error err = Retry(
      1min,
      [] { return NonRetryableError(base::Error::WithDetail("forbidden", PlatformError{403})); },
      clock);
  ASSERT_NE(err.As<PlatformError>(), nullptr);
  EXPECT_EQ(err.As<PlatformError>()->status, 403);
}

}  // namespace
}  // namespace framework
