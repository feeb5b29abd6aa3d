// The add-on create's provisioning wait on a fake clock: its pauses between
// looks and its 20-minute time-out. Nothing here sleeps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "e2e/resource_test.h"
#include "support/fake_clock.h"
#include "support/fake_platform.h"
#include "support/step_runner.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testsupport::ErrorSummaries;
using testsupport::Step;
using testsupport::StepRunner;

class AddonProvisioningWaitTest : public testsupport::FakeClockResourceTest {
 public:
  void SetUp() override {
    platform_.CreateApp("wait-app");
    FakeClockResourceTest::SetUp();
  }
};

// No delay, no minimum or fixed poll interval: the waiter's own doubling
// pauses, the first look at once.
TEST_F(AddonProvisioningWaitTest, LooksAtOnceThenAfterGrowingPauses) {
  platform_.SetAddonProvisioningPolls(3);
  StepRunner addon(host(), "stratova_addon");
  ASSERT_TRUE(addon.Apply(Step::Config(R"({"app": "wait-app", "plan": "svc"})")));
  EXPECT_THAT(clock().Sleeps(), ElementsAre(100ms, 200ms, 400ms));
  ASSERT_TRUE(addon.Destroy());
}

TEST_F(AddonProvisioningWaitTest, TimesOutAfterTwentyMinutesWithTheAddonRecorded) {
  platform_.SetAddonProvisioningPolls(1'000'000);
  const base::TimePoint start = clock().Now();
  StepRunner addon(host(), "stratova_addon");
  // The add-on was created before the wait gave up.
  ASSERT_TRUE(addon.Apply({.config = R"({"app": "wait-app", "plan": "svc"})",
                           .expect_error = "timeout while waiting",
                           .changed_despite_error = true}));
  ASSERT_FALSE(addon.Id().empty());
  EXPECT_THAT(ErrorSummaries(addon.diagnostics()),
              ElementsAre("Error waiting for Addon (" + addon.Id() +
                          ") to be provisioned: timeout while waiting for state to become "
                          "'provisioned' (last state: 'provisioning', timeout: 20m0s)"));
  EXPECT_EQ(clock().Now() - start, 20min);
  ASSERT_TRUE(addon.Destroy());
}

}  // namespace
