// Load through the real binary: 200 concurrent callers each repeating one kind
// of call (an app's whole life, a refresh, a data-source read, an import, a
// plan) against a platform that answers with latency. Every answer must be
// right, nothing may deadlock, and a second equal round must not leave the
// plug-in holding more memory than the first did. Then Shutdown with 50 calls
// in flight ends the process with status 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "framework/codec.h"
#include "plugin.grpc.pb.h"
#include "support/fake_platform.h"
#include "support/host_harness.h"
#include "support/provider_fixture.h"
#include "support/sanitizers.h"
#include "support/step_runner.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Step;
using testsupport::StepRunner;

constexpr int kCallers = 200;
constexpr int kExistingApps = 20;

// The resident memory of a process in KiB, from /proc (0 when unreadable).
long ResidentKiB(pid_t pid) {
  return std::max(0L, testsupport::ProcessStatusNumber(pid, "VmRSS:"));
}

class Failures {
 public:
  void Add(std::string text) {
    base::MutexLock lock(mu_);
    if (texts_.size() < 20) texts_.push_back(std::move(text));
    ++count_;
  }
  std::string Summary() const {
    base::MutexLock lock(mu_);
    std::string out = std::to_string(count_) + " failed calls";
    for (const std::string& t : texts_) out += "\n  " + t;
    return out;
  }
  bool empty() const {
    base::MutexLock lock(mu_);
    return count_ == 0;
  }

 private:
  mutable base::Mutex mu_;
  std::vector<std::string> texts_ QV_GUARDED_BY(mu_);
  int count_ QV_GUARDED_BY(mu_) = 0;
};

std::string ExistingApp(int i) { return "load-app-" + std::to_string(i % kExistingApps); }

class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < kExistingApps; ++i) platform_.CreateApp(ExistingApp(i));
    ASSERT_TRUE(provider_.Start(platform_));
    auto imported = testsupport::ImportResource(provider_.host(), "stratova_app", ExistingApp(0));
    ASSERT_TRUE(imported.ok()) << imported.error().message();
    auto read = testsupport::ReadResource(provider_.host(), "stratova_app", imported->state);
    ASSERT_TRUE(read.ok()) << read.error().message();
    known_state_ = read->state;
    platform_.SetLatency(5ms);
  }

  // One call of kind `caller % 5`, checked; a failure is added to `failures`.
  void OneCall(int caller, int round, Failures& failures) {
    testsupport::Host& host = provider_.host();
    const std::string app = ExistingApp(caller);
    switch (caller % 5) {
      case 0: {  // an app's life: create, change a config var, destroy
        StepRunner runner(host, "stratova_app");
        const std::string name = "load-new-" + std::to_string(caller) + "-" + std::to_string(round);
        const std::string config = R"({"name": ")" + name + R"(", "region": "us", "config_vars": {"K": ")";
        if (auto r = runner.Apply(Step::Config(config + "1\"}}")); !r) failures.Add(r.message());
        if (auto r = runner.Apply(Step::Config(config + "2\"}}")); !r) failures.Add(r.message());
        if (auto r = runner.Destroy(); !r) failures.Add(r.message());
        break;
      }
      case 1: {  // a refresh of a known app
        auto read = testsupport::ReadResource(host, "stratova_app", known_state_);
        if (!read.ok()) {
          failures.Add("read: " + read.error().message());
        } else if (!read->diagnostics.empty() ||
                   read->state.GetAttr("name").AsString() != ExistingApp(0)) {
          failures.Add("read: a wrong answer for " + ExistingApp(0));
        }
        break;
      }
      case 2: {  // a data-source read
        const testsupport::HostSchema& schema = *host.DataSourceSchema("stratova_app");
        auto config = testsupport::ConfigValue(schema.block, R"({"name": ")" + app + R"("})");
        qvplugin5::ReadDataSource::Request request;
        request.set_type_name("stratova_app");
        request.mutable_config()->set_msgpack(framework::EncodeMsgpack(*config));
        qvplugin5::ReadDataSource::Response response;
        grpc::Status status = host.stub().ReadDataSource(testsupport::Host::Context().get(), request, &response);
        auto state = framework::DecodeMsgpack(response.state().msgpack(), schema.type);
        if (!status.ok() || response.diagnostics_size() != 0 || !state.ok() ||
            state->GetAttr("name").AsString() != app) {
          failures.Add("data source: a wrong answer for " + app);
        }
        break;
      }
      case 3: {  // an import, and the read that follows it
        auto imported = testsupport::ImportResource(host, "stratova_app", app);
        if (!imported.ok() || !imported->diagnostics.empty() ||
            imported->state.GetAttr("id").AsString().empty()) {
          failures.Add("import: a wrong answer for " + app);
          break;
        }
        auto read = testsupport::ReadResource(host, "stratova_app", imported->state);
        if (!read.ok() || !read->diagnostics.empty() || read->state.GetAttr("name").AsString() != app) {
          failures.Add("import: a wrong read for " + app);
        }
        break;
      }
      default: {  // a plan of a new app
        auto plan = testsupport::PlanResource(
            host, "stratova_app", framework::Value::Null(host.ResourceSchema("stratova_app")->type),
            R"({"name": "load-plan-)" + std::to_string(caller) + R"(", "region": "us"})");
        if (!plan.ok() || !plan->diagnostics.empty() || plan->planned.IsNull()) {
          failures.Add("plan: a wrong answer");
        }
        break;
      }
    }
  }

  // Every caller repeats its call until `duration` has passed (at least once).
  void Round(std::chrono::milliseconds duration, Failures& failures) {
    const auto end = std::chrono::steady_clock::now() + duration;
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
      callers.emplace_back([this, c, end, &failures] {
        int round = 0;
        do {
          OneCall(c, round++, failures);
        } while (std::chrono::steady_clock::now() < end);
      });
    }
    for (std::thread& t : callers) t.join();
  }

  fake::FakePlatform platform_;
  testsupport::ConfiguredProvider provider_;
  framework::Value known_state_;
};

// Under a sanitizer resident memory is mostly the sanitizer's own and grows
// with the load whatever the plug-in does; the plain build checks it.
constexpr bool kResidentMemoryMeansSomething =
    !testsupport::kAddressSanitizer && !testsupport::kThreadSanitizer;

TEST_F(LoadTest, TwoHundredConcurrentMixedCallsAnswerRightAndGiveTheirMemoryBack) {
  Failures first;
  Round(2s, first);
  EXPECT_TRUE(first.empty()) << first.Summary();
  const long after_first = ResidentKiB(provider_.process().pid());

  Failures second;
  Round(2s, second);
  EXPECT_TRUE(second.empty()) << second.Summary();
  const long after_second = ResidentKiB(provider_.process().pid());
  ASSERT_GT(after_first, 0);
  // The first round has grown every pool and cache to what this load needs;
  // an equal second round finds them in place.
  if (kResidentMemoryMeansSomething) {
    EXPECT_LE(after_second, after_first + after_first / 2 + 32 * 1024)
        << "after the first round " << after_first << " KiB, after the second " << after_second;
  }

  // Still serving, and nothing secret logged under load.
  StepRunner after(provider_.host(), "stratova_app");
  EXPECT_TRUE(after.Apply(Step::Config(R"({"name": "load-after", "region": "us"})")));
  EXPECT_TRUE(after.Destroy());
  EXPECT_TRUE(provider_.StopAndScanForSecrets());
}

TEST_F(LoadTest, ShutdownWithFiftyCallsInFlightExitsWithStatusZero) {
  constexpr int kInFlight = 50;
  platform_.SetReleasePendingPolls(1 << 30);  // every create waits for its release
  testsupport::Host& host = provider_.host();
  const testsupport::HostSchema& schema = *host.ResourceSchema("stratova_app");
  std::vector<std::thread> applies;
  std::vector<std::unique_ptr<grpc::ClientContext>> contexts;
  for (int i = 0; i < kInFlight; ++i) contexts.push_back(std::make_unique<grpc::ClientContext>());
  for (int i = 0; i < kInFlight; ++i) {
    applies.emplace_back([&, i] {
      const std::string name = "in-flight-" + std::to_string(i);
      auto config = testsupport::ConfigValue(
          schema.block, R"({"name": ")" + name + R"(", "region": "us", "config_vars": {"A": "b"}})");
      auto plan = testsupport::PlanResource(host, "stratova_app", framework::Value::Null(schema.type),
                                            R"({"name": ")" + name + R"(", "region": "us", "config_vars": {"A": "b"}})");
      if (!config.ok() || !plan.ok()) return;
      qvplugin5::ApplyResourceChange::Request req;
      req.set_type_name("stratova_app");
      req.mutable_prior_state()->set_msgpack(framework::EncodeMsgpack(framework::Value::Null(schema.type)));
      req.mutable_planned_state()->set_msgpack(framework::EncodeMsgpack(plan->planned));
      req.mutable_config()->set_msgpack(framework::EncodeMsgpack(*config));
      qvplugin5::ApplyResourceChange::Response resp;
      EXPECT_FALSE(host.stub().ApplyResourceChange(contexts[i].get(), req, &resp).ok());  // cancelled
    });
  }
  // All of them are under way once each has polled its release.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  auto waiting = [&] {
    for (int i = 0; i < kInFlight; ++i) {
      if (platform_.RequestsTo("GET", "/apps/in-flight-" + std::to_string(i) + "/releases").empty()) {
        return false;
      }
    }
    return true;
  };
  while (!waiting()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "not every create reached its wait";
      break;
    }
    std::this_thread::sleep_for(20ms);
  }

  EXPECT_TRUE(provider_.StopAndScanForSecrets());
  EXPECT_EQ(provider_.process().WaitForExit(30s), 0);
  for (std::thread& t : applies) t.join();
}

}  // namespace
