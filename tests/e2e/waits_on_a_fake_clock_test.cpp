// The waits and the time of the landed types through the provider service, on
// a fake clock (FakeClockResourceTest): the post-app-create delay, the release
// wait's time-out, and the identifiers made of the time. Nothing here sleeps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>

#include "e2e/resource_test.h"
#include "support/fake_clock.h"
#include "support/fake_platform.h"
#include "support/step_runner.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using testsupport::ErrorSummaries;
using testsupport::StepRunner;

class WaitsTest : public testsupport::FakeClockResourceTest {};

class AppCreateDelayTest : public testsupport::FakeClockResourceTest {
 public:
  AppCreateDelayTest() { options_.post_app_create_delay = 7; }
};

TEST_F(AppCreateDelayTest, TheDelayIsSleptOnceAfterTheCreateHasFinished) {
  StepRunner app(host(), "stratova_app");
  ASSERT_TRUE(
      app.Apply({.config = R"({"name": "slow", "region": "us", "config_vars": {"A": "1"}})"}));
  // The release wait's pause, then the delay, last.
  EXPECT_THAT(clock().Sleeps(), ElementsAre(100ms, 7s));

  // An update and a destroy do not sleep it.
  ASSERT_TRUE(app.Apply({.config = R"({"name": "slow", "region": "us", "config_vars": {"A": "2"}})",
                         .expect_replace = false}));
  ASSERT_TRUE(app.Destroy());
  EXPECT_THAT(clock().Sleeps(), ElementsAre(100ms, 7s, 100ms));
}

class HugeAppCreateDelayTest : public testsupport::FakeClockResourceTest {
 public:
  // About 634 years: more than one sleep of the clock's duration can hold.
  HugeAppCreateDelayTest() { options_.post_app_create_delay = 20'000'000'000; }
};

TEST_F(HugeAppCreateDelayTest, IsSleptInFullWithoutOverflow) {
  StepRunner app(host(), "stratova_app");
  ASSERT_TRUE(app.Apply({.config = R"({"name": "patient", "region": "us"})"}));
  EXPECT_THAT(clock().Sleeps(),
              ElementsAre(9'223'372'036s, 9'223'372'036s, 1'553'255'928s));
  ASSERT_TRUE(app.Destroy());
}

// A create that fails returns its error at once, also when the app exists.
TEST_F(AppCreateDelayTest, AFailedCreateReturnsWithoutTheDelay) {
  struct Case {
    const char* name;
    std::string config;
    std::function<void(fake::FakePlatform&)> fault;
    const char* error;
  };
  const Case cases[] = {
      {"the create call", R"({"name": "refused", "region": "us"})",
       [](fake::FakePlatform& p) {
         p.FailOnce("POST", "/apps", 422, "invalid_params", "Name is already taken.");
       },
       "Name is already taken."},
      {"a post-create task", R"({"name": "half", "region": "us", "buildpacks": ["nope"]})",
       [](fake::FakePlatform& p) {
         p.FailOnce("PUT", "/apps/half/buildpack-installations", 422, "invalid_params",
                    "Buildpack nope not found.");
       },
       "Error updating buildpacks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.fault(platform_);
    StepRunner app(host(), "stratova_app");
    ASSERT_TRUE(app.Apply({.config = c.config, .expect_error = c.error}));
    EXPECT_THAT(clock().Sleeps(), Not(Contains(7s)));
    ASSERT_TRUE(app.Destroy());
  }
}

// A release that never leaves "pending" ends the write after 20 minutes of
// the clock, with the waiter's time-out inside each type's message.
TEST_F(WaitsTest, ReleaseWaitTimesOutAfterTwentyMinutes) {
  platform_.CreateApp("host-app");
  platform_.SetReleasePendingPolls(1'000'000);
  struct Case {
    const char* type;
    std::string config;
    const char* app;
    const char* prefix;
  };
  const Case cases[] = {
      {"stratova_app", R"({"name": "pending-app", "region": "us", "config_vars": {"A": "1"}})",
       "pending-app", "Error waiting for new release ("},
      {"stratova_app_config_association", R"({"app_id": "host-app", "vars": {"A": "1"}})",
       "host-app", "error waiting for new release ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const base::TimePoint start = clock().Now();
    StepRunner resource(host(), c.type);
    // The variables reached the platform before the wait began.
    ASSERT_TRUE(resource.Apply({.config = c.config,
                                .expect_error = "timeout while waiting",
                                .changed_despite_error = true}));
    EXPECT_THAT(ErrorSummaries(resource.diagnostics()),
                ElementsAre(c.prefix + platform_.NewestReleaseID(c.app) +
                            ") to succeed: timeout while waiting for state to become 'succeeded' "
                            "(last state: 'pending', timeout: 20m0s)"));
    EXPECT_EQ(clock().Now() - start, 20min);
  }
}

// Identifiers made of the time come from the Config's clock: the fake one
// starts at 2024-01-02 03:04:05 UTC.
TEST_F(WaitsTest, TimeIdentifiersComeFromTheConfigsClock) {
  StepRunner first(host(), "stratova_config");
  ASSERT_TRUE(first.Apply({.config = R"({"vars": {"A": "1"}})"}));
  StepRunner second(host(), "stratova_config");
  ASSERT_TRUE(second.Apply({.config = R"({"vars": {"B": "2"}})"}));
  // Created within the same second: the same ID.
  EXPECT_EQ(first.Id(), "config-1704164645");
  EXPECT_EQ(second.Id(), "config-1704164645");

  platform_.CreateApp("solo");
  clock().Advance(1500ms);
  framework::Value state;
  ASSERT_TRUE(host().ReadDataSource("stratova_app", json({{"name", "solo"}}).dump(), &state));
  EXPECT_EQ(state.GetAttr("id").AsString(), "2024-01-02 03:04:06.5 +0000 UTC");
}

}  // namespace
