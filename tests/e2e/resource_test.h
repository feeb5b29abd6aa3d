// The base fixtures of end-to-end tests of resource and data-source types: a
// fake platform, the provider configured against it, and at the end of every
// test the checks that no secret reached a log line and that no operation
// read a key its schema does not have (a typo the framework logs as an error
// instead of reading a zero value).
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
#include "support/fake_clock.h"
#include "support/fake_platform.h"
#include "support/host.h"
#include "support/provider_fixture.h"

namespace testsupport {

// Success when `log` holds no line of a read of a key the schema does not
// have; otherwise a failure quoting the lines.
::testing::AssertionResult NoReadOfUnknownKeys(const std::string& log);

// What an import cannot bring back of an attribute that forces replacement,
// and what the type's import note says of it.
struct ImportGap {
  std::string attribute;  // the top-level attribute that differs after the import
  std::string config;     // the configuration of the object before its import
  // The configuration the note advises instead (empty: there is none, the
  // attribute being required); it must plan no replacement.
  std::string advised;
  std::string note_names;  // how the import note names the attribute
};
// Success when, planned against the `imported` state of `type_name`, the
// gap's configuration replaces the resource for its attribute, the advised
// one plans no replacement, and the import note names the attribute.
::testing::AssertionResult ShowsImportGap(Host& host, const std::string& type_name,
                                          const framework::Value& imported, const ImportGap& gap);

class ResourceTest : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_TRUE(provider_.Start(platform_, options_)); }
  void TearDown() override {
    EXPECT_TRUE(provider_.StopAndScanForSecrets());
    EXPECT_TRUE(NoReadOfUnknownKeys(provider_.process().Stderr()));
  }

  Host& host() { return provider_.host(); }

  fake::FakePlatform platform_;
  ProviderFixtureOptions options_;
  ConfiguredProvider provider_;
};

class FakeClockResourceTest : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_TRUE(provider_.Start(platform_, options_)); }
  void TearDown() override {
    EXPECT_TRUE(provider_.ScanForSecrets());
    std::string log;
    for (const std::string& line : provider_.log().Lines()) log += line + "\n";
    EXPECT_TRUE(NoReadOfUnknownKeys(log));
  }

  Host& host() { return provider_.host(); }
  testsupport::FakeClock& clock() { return provider_.clock(); }

  fake::FakePlatform platform_;
  ProviderFixtureOptions options_;
  FakeClockProvider provider_;
};

}  // namespace testsupport
