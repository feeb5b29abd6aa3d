#include "stratova/drain_create.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "stratova/config.h"
#include "support/fake_dependencies.h"
#include "support/fake_platform.h"

namespace stratova {
namespace {

using namespace std::chrono_literals;

// Spelled out again rather than taken from kLogChannelPendingMessage, so a change to that constant
// makes these tests fail.
constexpr char kRefusal[] =
    "App hasn't yet been assigned a log channel. Please try again momentarily.";

// A fault that answers the next `count` creates with a 422. `message` goes into the JSON body
// unescaped, so it must hold no quotes or backslashes.
fake::Fault CreateAnswers(int count, const std::string& message) {
  fake::Fault fault;
  fault.method = "POST";
  fault.path_prefix = "/apps/app/log-drains";
  fault.count = count;
  fault.reply.status = 422;
  fault.reply.body = R"({"id": "invalid_params", "message": ")" + message + R"("})";
  return fault;
}

// A Service against a fresh fake platform holding the app "app", and a clock
// that moves only when the retry sleeps.
class CreateLogDrainTest : public ::testing::Test {
 public:
  // The URL is set before initializeAPI so that the client talks to the fake, and the request list
  // is cleared last so that Attempts() starts from zero.
  void SetUp() override {
    platform_.CreateApp("app");
    config_.URL = platform_.URL();
    config_.initializeAPI();
    platform_.ClearRequests();
  }
  base::Result<apiclient::LogDrain> Create() {
    // Taken anew on each call, so Elapsed() covers the latest create even when a test runs several
    // on the same clock.
    start_ = clock_.Now();
    return createLogDrain(*config_.Api, "app", {.URL = "https://logs.example.com"}, clock_);
  }
  size_t Attempts() { return platform_.RequestsTo("POST", "/apps/app/log-drains").size(); }
  base::Duration Elapsed() { return clock_.Now() - start_; }
  // The prefix the client puts before the platform's message in an error; expected texts are this
  // plus the message.
  std::string CreateURL() { return "Post " + platform_.URL() + "/apps/app/log-drains: "; }

  fake::FakePlatform platform_;
  testsupport::FakeDependencies deps_;
  Config config_ = NewConfig(deps_.get());
  testsupport::FakeClock& clock_ = deps_.clock;
  base::TimePoint start_;
};

TEST_F(CreateLogDrainTest, RetriesWhileTheAppHasNoLogChannel) {
  // Four refusals mean the fifth attempt succeeds, after waits of 0.5 + 1 + 2 + 4 = 7.5 seconds.
  platform_.SetDrainLogChannelPendingAttempts(4);
  auto drain = Create();
  ASSERT_TRUE(drain.ok()) << drain.error().message();
  EXPECT_EQ(drain->URL, "https://logs.example.com");
  EXPECT_FALSE(drain->Token.empty());
  // Attempts at 0, 0.5, 1.5, 3.5 and 7.5 seconds.
  EXPECT_EQ(Attempts(), 5u);
  EXPECT_EQ(Elapsed(), 7500ms);
}

TEST_F(CreateLogDrainTest, GivesUpAfterTwoMinutesWithTheLastRefusal) {
  // Far more refusals than fit into two minutes, so the time limit ends the create and not an
  // accepted drain.
  platform_.SetDrainLogChannelPendingAttempts(1000);
  auto drain = Create();
  ASSERT_FALSE(drain.ok());
  EXPECT_EQ(drain.error().message(), CreateURL() + kRefusal);
  EXPECT_GE(Elapsed(), 2min);
  // The upper bound leaves room for a last wait that crosses the limit: 10 s after the attempt at
  // 115.5 is 125.5.
  EXPECT_LT(Elapsed(), 2min + 10s);
  // 0, 0.5, 1.5, 3.5, 7.5, 15.5, 25.5, then every 10 s up to 115.5.
  EXPECT_EQ(Attempts(), 16u);
}

// Any other answer ends the create at once, also after refusals.
TEST_F(CreateLogDrainTest, AnyOtherErrorEndsItAtOnce) {
  struct Case {
    const char* name;
    int refusals_first;
    std::string message;
  };
  // The last two cases come close to the refusal but lack its exact full text, so they must count
  // as ordinary errors.
  const Case cases[] = {
      {"another error", 0, "Url is invalid."},
      {"another error after two refusals", 2, "Url is invalid."},
      {"the refusal in other letter case", 0,
       "app hasn't yet been assigned a log channel. please try again momentarily."},
      {"part of the refusal", 0, "App hasn't yet been assigned a log channel."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one platform, so the requests of the case before must not be counted in this
    // one.
    platform_.ClearRequests();
    // Faults are used up in the order they were added: with two refusals first, attempts one and
    // two are retried and the third gets the final error, which makes three requests.
    if (c.refusals_first > 0) platform_.AddFault(CreateAnswers(c.refusals_first, kRefusal));
    platform_.AddFault(CreateAnswers(1, c.message));
    auto drain = Create();
    ASSERT_FALSE(drain.ok());
    EXPECT_EQ(drain.error().message(), CreateURL() + c.message);
    EXPECT_EQ(Attempts(), static_cast<size_t>(c.refusals_first + 1));
  }
}

TEST(IsLogChannelPendingTest, MatchesTheExactTextAnywhere) {
  struct Case {
    std::string text;
    bool pending;
  };
  const Case cases[] = {
      {kRefusal, true},
      {std::string("Post https://api.example/apps/a/log-drains: ") + kRefusal, true},
      {std::string(kRefusal) + " (request 42)", true},
      {"APP HASN'T YET BEEN ASSIGNED A LOG CHANNEL. PLEASE TRY AGAIN MOMENTARILY.", false},
      {"App hasn't yet been assigned a log channel.", false},
      {"Url is invalid.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isLogChannelPending(base::Error::New(c.text)), c.pending);
  }
  // An empty error means success and must not be taken for a pending channel.
  EXPECT_FALSE(isLogChannelPending(base::Error()));
}

}  // namespace
}  // namespace stratova
