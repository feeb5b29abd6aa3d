// The waits of the domain and drain types through the provider service, on a
// fake clock (FakeClockResourceTest): the post-domain-create delay and the
// drain create's retries while the app has no log channel. Nothing here
// sleeps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e/fake_clock_provider.h"
#include "e2e/resource_test.h"
#include "support/fake_clock.h"
#include "support/fake_platform.h"
#include "support/step_runner.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::ErrorSummaries;
using testsupport::Step;
using testsupport::StepRunner;

// The delay is slept once, after a create that went through; 0 sleeps
// nothing, and neither does a create the platform refused.
TEST(DomainCreateDelayOnAFakeClockTest, SleptOnlyAfterASuccessfulCreate) {
  struct Case {
    const char* name;
    int delay;
    const char* app;
    std::string error;  // "" for a create that goes through
    std::vector<base::Duration> sleeps;
  };
  const Case cases[] = {
      {"no delay", 0, "delay-app", "", {}},
      {"a delay of 3 s", 3, "delay-app", "", {3s}},
      {"a failed create", 3, "missing-app", "Couldn't find that app.", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakePlatform platform;
    platform.CreateApp("delay-app");
    testsupport::FakeClockProvider provider;
    ASSERT_TRUE(provider.Start(platform, {.post_domain_create_delay = c.delay}));
    StepRunner domain(provider.host(), "stratova_domain");
    ASSERT_TRUE(domain.Apply(
        Step::Config(json({{"hostname", "www.example.com"}, {"app", c.app}}).dump())
            .ExpectingError(c.error)));
    EXPECT_EQ(provider.clock().Sleeps(), c.sleeps);
    ASSERT_TRUE(domain.Destroy());
    EXPECT_TRUE(provider.ScanForSecrets());
  }
}

class DrainCreateRetryTest : public testsupport::FakeClockResourceTest {
 public:
  void SetUp() override {
    platform_.CreateApp("drain-app");
    FakeClockResourceTest::SetUp();
  }
  size_t Attempts() { return platform_.RequestsTo("POST", "/apps/drain-app/log-drains").size(); }
  static Step DrainStep() {
    return Step::Config(json({{"app", "drain-app"}, {"url", "https://logs.example.com"}}).dump());
  }
};

TEST_F(DrainCreateRetryTest, RetriesUntilTheAppHasItsLogChannel) {
  platform_.SetDrainLogChannelPendingAttempts(4);
  StepRunner drain(host(), "stratova_drain");
  ASSERT_TRUE(drain.Apply(DrainStep()));
  EXPECT_THAT(ErrorSummaries(drain.diagnostics()), IsEmpty());
  EXPECT_EQ(Attempts(), 5u);
  // Attempts at 0, 0.5, 1.5, 3.5 and 7.5 s.
  EXPECT_THAT(clock().Sleeps(), ElementsAre(500ms, 1s, 2s, 4s));
  ASSERT_TRUE(drain.Destroy());
}

TEST_F(DrainCreateRetryTest, GivesUpAfterTwoMinutesWithThePlatformsMessage) {
  platform_.SetDrainLogChannelPendingAttempts(1'000'000);
  const base::TimePoint start = clock().Now();
  StepRunner drain(host(), "stratova_drain");
  ASSERT_TRUE(drain.Apply(DrainStep().ExpectingError("log channel")));
  EXPECT_THAT(ErrorSummaries(drain.diagnostics()),
              ElementsAre("Post " + platform_.URL() +
                          "/apps/drain-app/log-drains: App hasn't yet been assigned a log "
                          "channel. Please try again momentarily."));
  EXPECT_TRUE(drain.state().IsNull());
  // 0, 0.5, 1.5, 3.5, 7.5, 15.5, 25.5 s, then every 10 s up to 115.5 s.
  EXPECT_EQ(Attempts(), 16u);
  EXPECT_GE(clock().Now() - start, 2min);
  EXPECT_LT(clock().Now() - start, 2min + 10s);
}

}  // namespace
