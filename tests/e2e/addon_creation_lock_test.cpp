// The add-on creation lock through the real binary: two applies that each
// create an add-on, sent at once while the platform keeps the first add-on
// provisioning, make their create calls one after the other; an add-on's
// read, update and delete meanwhile go ahead.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/fake_platform.h"
#include "support/provider_fixture.h"
#include "support/step_runner.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::RequestLines;
using testsupport::Step;
using testsupport::StepRunner;

// The position of the first request line `line` at or after `from`.
size_t IndexOf(const std::vector<std::string>& lines, const std::string& line, size_t from = 0) {
  auto it = std::find(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(), line);
  return static_cast<size_t>(it - lines.begin());
}

// The position of the create call whose body names `plan`.
size_t CreateCallOf(const std::vector<fake::RecordedRequest>& requests, const std::string& plan) {
  for (size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].method == "POST" && requests[i].path == "/apps/lock-app/addons" &&
        json::parse(requests[i].body, nullptr, false)["plan"] == plan) {
      return i;
    }
  }
  return requests.size();
}

TEST(AddonCreationLockTest, CreationsRunOneAtATimeWhileOtherOperationsGoOn) {
  fake::FakePlatform platform;
  platform.CreateApp("lock-app");
  testsupport::ConfiguredProvider provider;
  ASSERT_TRUE(provider.Start(platform));
  testsupport::Host& host = provider.host();

  StepRunner other(host, "stratova_addon");
  ASSERT_TRUE(other.Apply(Step::Config(R"({"app": "lock-app", "plan": "svc", "name": "other"})")));
  const std::string other_id = other.Id();
  platform.ClearRequests();

  // The first add-on stays "provisioning" until released.
  platform.SetAddonProvisioningPolls(1 << 30);
  StepRunner first(host, "stratova_addon");
  StepRunner second(host, "stratova_addon");
  ::testing::AssertionResult first_applied = ::testing::AssertionFailure();
  ::testing::AssertionResult second_applied = ::testing::AssertionFailure();
  std::atomic<bool> first_done = false;
  std::thread first_apply([&] {
    first_applied = first.Apply(Step::Config(R"({"app": "lock-app", "plan": "svc:one"})"));
    first_done = true;
  });
  // Under way once its wait has looked at the new add-on.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  auto first_waits = [&] {
    for (const std::string& line : RequestLines(platform.Requests())) {
      if (line.starts_with("GET /apps/lock-app/addons/")) return true;
    }
    return false;
  };
  while (!first_waits()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline)
        << "the first create never reached its wait";
    std::this_thread::sleep_for(10ms);
  }
  std::thread second_apply([&] {
    second_applied = second.Apply(Step::Config(R"({"app": "lock-app", "plan": "svc:two"})"));
  });
  ASSERT_TRUE(provider.process().WaitForStderr(
      "[DEBUG] Addon for app lock-app with plan svc:two waits for the creation lock"));

  // Reads, updates and deletes of another add-on are not held up.
  auto read = testsupport::ReadResource(host, "stratova_addon", other.state());
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_TRUE(read->diagnostics.empty());
  EXPECT_TRUE(
      other.Apply(Step::Config(R"({"app": "lock-app", "plan": "svc", "name": "other-2"})")));
  EXPECT_TRUE(other.Destroy());
  EXPECT_FALSE(first_done) << "the first create ended before the other operations did";
  std::this_thread::sleep_for(200ms);  // time enough for a second create call to slip through
  EXPECT_EQ(platform.RequestsTo("POST", "/apps/lock-app/addons").size(), 1u)
      << "the second create did not wait for the first";

  platform.SetAddonProvisioningPolls(0);
  first_apply.join();
  second_apply.join();
  ASSERT_TRUE(first_applied);
  ASSERT_TRUE(second_applied);

  // The second create call came only after the first create's closing read.
  const std::vector<fake::RecordedRequest> requests = platform.Requests();
  const std::vector<std::string> lines = RequestLines(requests);
  const size_t first_call = CreateCallOf(requests, "svc:one");
  const size_t second_call = CreateCallOf(requests, "svc:two");
  const size_t first_closing_read = IndexOf(lines, "GET /addons/" + first.Id(), first_call);
  ASSERT_LT(first_closing_read, lines.size());
  EXPECT_LT(first_closing_read, second_call);
  EXPECT_LT(IndexOf(lines, "DELETE /apps/lock-app/addons/" + other_id), first_closing_read);

  EXPECT_TRUE(first.Destroy());
  EXPECT_TRUE(second.Destroy());
  EXPECT_TRUE(provider.StopAndScanForSecrets());
}

}  // namespace
