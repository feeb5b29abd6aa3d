// The plug-in's provider definition (stratova::Provider) on fake dependencies,
// served inside the test process by the real provider service over an
// in-process channel (in_process_provider.h: every request and answer is
// serialised as between host and plug-in) and configured against a fake
// platform as ConfiguredProvider configures the binary. For end-to-end tests
// of waits: every wait, retry and sleep of an operation moves the fake clock
// instead of taking time, and the test reads the sleeps back.
//
//   fake::FakePlatform platform;
//   testsupport::FakeClockProvider provider;
//   ASSERT_TRUE(provider.Start(platform, {.post_app_create_delay = 5}));
//   testsupport::StepRunner app(provider.host(), "stratova_app");
//   ...
//   EXPECT_THAT(provider.clock().Sleeps(), Contains(5s));
//
// The environment holds QV_LOG=TRACE (so the HTTP traffic is dumped) and a
// NETRC_PATH that names no file, plus the options' variables; nothing of the
// test process's own environment is read. Log lines are captured for the
// life of the object.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "support/fake_clock.h"
#include "support/fake_log.h"
#include "support/fake_platform.h"
#include "support/host.h"
#include "support/provider_fixture.h"

namespace testsupport {

struct FakeDependencies;
class InProcessProvider;

class FakeClockProvider {
 public:
  FakeClockProvider();
  ~FakeClockProvider();
  FakeClockProvider(const FakeClockProvider&) = delete;
  FakeClockProvider& operator=(const FakeClockProvider&) = delete;

  // Sends GetSchema, PrepareProviderConfig and Configure with the platform's
  // URL, the fixture's credentials and the delays.
  ::testing::AssertionResult Start(fake::FakePlatform& platform,
                                   const ProviderFixtureOptions& options = {});

  Host& host() { return *host_; }
  testsupport::FakeClock& clock();
  const fake::LogCapture& log() const { return *log_; }

  void AddSecret(const std::string& text);
  void AddSecrets(const std::map<std::string, std::string>& values);
  // Checks every captured log line for every secret.
  ::testing::AssertionResult ScanForSecrets() const;

 private:
  // Declared in the order of their lives: the host goes first, the
  // dependencies that every Config refers to last.
  std::unique_ptr<FakeDependencies> deps_;
  std::unique_ptr<fake::LogCapture> log_;
  std::unique_ptr<InProcessProvider> server_;
  std::unique_ptr<Host> host_;
  std::vector<std::string> secrets_;
};

}  // namespace testsupport
