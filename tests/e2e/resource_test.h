// The base fixtures of end-to-end tests of resource and data-source types: a
// fake platform, the provider configured against it, and at the end of every
// test the check that no secret reached a log line.
//
//   class AppResourceTest : public testsupport::ResourceTest {};
//   TEST_F(AppResourceTest, ...) {
//     testsupport::StepRunner app(host(), "stratova_app");
//     ...
//   }
//
// ResourceTest runs the real binary. FakeClockResourceTest serves the same
// provider definition inside the test process on a fake clock, for tests
// whose waits need not take time (post-create delays, release time-outs).
// Options (delays, environment) are set in a derived fixture's constructor;
// secrets are registered with provider_.AddSecret(s) before they are used.
#pragma once

#include <gtest/gtest.h>

#include "e2e/fake_clock_provider.h"
#include "support/fake_platform.h"
#include "support/provider_fixture.h"
#include "support/step_runner.h"

namespace testsupport {

class ResourceTest : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_TRUE(provider_.Start(platform_, options_)); }
  void TearDown() override { EXPECT_TRUE(provider_.StopAndScanForSecrets()); }

  Host& host() { return provider_.host(); }

  fake::FakePlatform platform_;
  ProviderFixtureOptions options_;
  ConfiguredProvider provider_;
};

class FakeClockResourceTest : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_TRUE(provider_.Start(platform_, options_)); }
  void TearDown() override { EXPECT_TRUE(provider_.ScanForSecrets()); }

  Host& host() { return provider_.host(); }
  base::FakeClock& clock() { return provider_.clock(); }

  fake::FakePlatform platform_;
  ProviderFixtureOptions options_;
  FakeClockProvider provider_;
};

}  // namespace testsupport
