// The 429 back-off: waits, their growth and cap, the log line, what ends the
// retrying, and that every attempt sends the whole body. The clock is fake,
// so nothing here sleeps.
#include "apiclient/round_trip_with_retry_backoff.h"

#include <gtest/gtest.h>

#include <deque>

#include "support/fake_clock.h"
#include "support/fake_log.h"

namespace apiclient {
namespace {

using std::chrono::seconds;

// Answers from a script, reading the whole body of every request it is sent.
class ScriptedTransport : public RoundTripper {
 public:
  explicit ScriptedTransport(std::deque<base::Result<Response>> script)
      : script_(std::move(script)) {}

  // Drains the body before answering, as a real transport would, so a retry that reused a consumed
  // reader would record a shorter text.
  base::Result<Response> RoundTrip(const Request& request) override {
    std::string body;
    if (request.Body) {
      auto reader = request.Body->Open();
      if (!reader.ok()) return reader.error();
      char buf[3];  // small, so a body is read in several pieces
      for (;;) {
        auto n = (*reader)->Read(buf, sizeof buf);
        if (!n.ok()) return n.error();
        if (*n == 0) break;
        body.append(buf, *n);
      }
    }
    // Recorded for requests without a body too, as an empty string, so the size of `bodies` is the
    // number of attempts.
    bodies.push_back(body);
    // An exhausted script answers 200, which ends the retrying instead of looping on.
    if (script_.empty()) return Status(200);
    auto next = std::move(script_.front());
    script_.pop_front();
    return next;
  }

  static base::Result<Response> Status(int code) {
    Response r;
    r.StatusCode = code;
    r.Status = std::to_string(code);
    return r;
  }

  std::vector<std::string> bodies;

 private:
  // Used up from the front, one entry per attempt.
  std::deque<base::Result<Response>> script_;
};

// Each 429 leads to one wait unless the time limit ends the retrying first, so `n` is also the
// number of sleeps to expect.
std::deque<base::Result<Response>> TooManyThen(int n, int final_code) {
  std::deque<base::Result<Response>> script;
  for (int i = 0; i < n; ++i) script.push_back(ScriptedTransport::Status(429));
  script.push_back(ScriptedTransport::Status(final_code));
  return script;
}

std::vector<double> SleepSeconds(const testsupport::FakeClock& clock) {
  std::vector<double> out;
  for (auto d : clock.Sleeps()) out.push_back(std::chrono::duration<double>(d).count());
  return out;
}

TEST(RetryBackoff, WaitsGrowFromThirtySecondsToTheCap) {
  struct Case {
    std::string name;
    double random;
    std::vector<double> want;
  } cases[] = {
      // Centred waits: 30, 60, 120, 240, 480, then 900 for every further retry.
      {"centre", 0.5, {30, 60, 120, 240, 480, 900, 900}},
      // The low end of the window: 0.75 times the interval.
      {"low end", 0.0, {22.5, 45, 90, 180, 360, 675, 675}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::FakeClock clock;
    testsupport::FixedRandom random(c.random);
    auto inner = std::make_shared<ScriptedTransport>(TooManyThen(7, 200));
    RoundTripWithRetryBackoff retry(inner, clock, random);
    auto result = retry.RoundTrip(Request{.Method = "GET", .URL = "http://x/apps"});
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(result->StatusCode, 200);
    EXPECT_EQ(SleepSeconds(clock), c.want);
  }
}

TEST(RetryBackoff, LogsEachRetryWithTheWaitAndTheReason) {
  fake::LogCapture log;
  testsupport::FakeClock clock;
  testsupport::FixedRandom random(0.5);
  auto inner = std::make_shared<ScriptedTransport>(TooManyThen(2, 201));
  RoundTripWithRetryBackoff retry(inner, clock, random);
  ASSERT_TRUE(retry.RoundTrip(Request{.Method = "GET", .URL = "http://x/"}).ok());
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "Will retry Stratova API request in 30s, because Stratova API rate "
                             "limited: 429 Too Many Requests",
                             "Will retry Stratova API request in 1m0s, because Stratova API rate "
                             "limited: 429 Too Many Requests",
                         }));
}

TEST(RetryBackoff, SettingsOverrideTheDefaults) {
  testsupport::FakeClock clock;
  testsupport::FixedRandom random(0.5);
  auto inner = std::make_shared<ScriptedTransport>(TooManyThen(4, 200));
  RoundTripWithRetryBackoff retry(inner, clock, random);
  retry.InitialIntervalSeconds = 1;
  retry.Multiplier = 3;
  retry.MaxIntervalSeconds = 10;
  retry.RandomizationFactor = 0.5;
  ASSERT_TRUE(retry.RoundTrip(Request{.Method = "GET", .URL = "http://x/"}).ok());
  EXPECT_EQ(SleepSeconds(clock), (std::vector<double>{1, 3, 9, 10}));
}

TEST(RetryBackoff, GivesUpAfterTheMaximumElapsedTime) {
  testsupport::FakeClock clock;
  testsupport::FixedRandom random(0.5);
  auto inner = std::make_shared<ScriptedTransport>(TooManyThen(100, 200));
  RoundTripWithRetryBackoff retry(inner, clock, random);
  retry.MaxElapsedTimeSeconds = 100;
  auto result = retry.RoundTrip(Request{.Method = "GET", .URL = "http://x/"});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "Stratova API rate limited: 429 Too Many Requests");
  // 30 + 60 = 90 s have passed after two waits, 210 s after three.
  EXPECT_EQ(SleepSeconds(clock), (std::vector<double>{30, 60, 120}));
}

TEST(RetryBackoff, AnythingButTooManyRequestsEndsAtOnce) {
  struct Case {
    std::string name;
    base::Result<Response> answer;
  } cases[] = {
      {"success", ScriptedTransport::Status(200)},
      {"server error", ScriptedTransport::Status(503)},
      {"not found", ScriptedTransport::Status(404)},
      {"transport error", base::Error::New("connection refused")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::FakeClock clock;
    std::deque<base::Result<Response>> script;
    script.push_back(c.answer);
    auto inner = std::make_shared<ScriptedTransport>(std::move(script));
    RoundTripWithRetryBackoff retry(inner, clock, base::RealRandom());
    auto result = retry.RoundTrip(Request{.Method = "GET", .URL = "http://x/"});
    EXPECT_EQ(result.ok(), c.answer.ok());
    if (result.ok()) {
      EXPECT_EQ(result->StatusCode, c.answer->StatusCode);
    }
    if (!result.ok()) {
      EXPECT_EQ(result.error().message(), "connection refused");
    }
    EXPECT_TRUE(clock.Sleeps().empty());
    EXPECT_EQ(inner->bodies.size(), 1u);
  }
}

TEST(RetryBackoff, EveryAttemptSendsTheWholeBody) {
  testsupport::FakeClock clock;
  auto inner = std::make_shared<ScriptedTransport>(TooManyThen(2, 200));
  RoundTripWithRetryBackoff retry(inner, clock, base::RealRandom());
  Request request{.Method = "POST", .URL = "http://x/apps"};
  request.Body = StringBody(R"({"name":"my-app","region":"eu"})");
  ASSERT_TRUE(retry.RoundTrip(request).ok());
  EXPECT_EQ(inner->bodies, std::vector<std::string>(3, R"({"name":"my-app","region":"eu"})"));
}

}  // namespace
}  // namespace apiclient
