// The controller's Shutdown while the real provider is in the middle of an
// operation that would wait for minutes: an app create whose release never
// leaves "pending". The process must end at once with status 0.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "framework/codec.h"
#include "plugin.grpc.pb.h"
#include "support/fake_platform.h"
#include "support/host.h"
#include "support/provider_fixture.h"

namespace {

using namespace std::chrono_literals;

TEST(ShutdownInFlight, EndsTheProcessWhileAnApplyWaitsForARelease) {
  fake::FakePlatform platform;
  platform.SetReleasePendingPolls(1 << 30);  // the 20-minute wait would run out first
  testsupport::ConfiguredProvider provider;
  ASSERT_TRUE(provider.Start(platform));
  testsupport::Host& host = provider.host();

  auto planned = host.PlannedCreate(
      "stratova_app", R"({"name": "slow-app", "region": "eu", "config_vars": {"A": "b"}})");
  ASSERT_TRUE(planned.ok()) << planned.error().message();
  const qvplugin5::ApplyResourceChange::Request req = std::move(*planned);

  std::thread apply([&] {
    qvplugin5::ApplyResourceChange::Response resp;
    grpc::ClientContext ctx;
    EXPECT_FALSE(host.stub().ApplyResourceChange(&ctx, req, &resp).ok());  // cancelled
  });
  // The create is under way once it polls the release its config vars made.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (platform.ReleaseStatuses("slow-app").empty() ||
         platform.RequestsTo("GET", "/apps/slow-app/releases").empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the create never reached its wait";
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(provider.process().WaitForStderr("Waiting for state to become"));

  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(provider.StopAndScanForSecrets());
  EXPECT_EQ(provider.process().WaitForExit(1s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  apply.join();
}

}  // namespace
