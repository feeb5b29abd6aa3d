// A call the host gives up (its deadline passes, or it cancels the call) stops
// its platform requests through the real binary: the transfer under way is
// aborted within about a second, whether the platform stalls or trickles its
// answer, and no further request is sent, so the call's thread and
// connection are given back and nothing more happens on the platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/resource_test.h"
#include "framework/codec.h"
#include "support/fake_platform.h"
#include "support/host.h"
#include "support/host_harness.h"
#include "support/step_runner.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Step;
using testsupport::StepRunner;

constexpr int kCallsPerCase = 5;
// Longer than the test waits for the plug-in to let go (LetsGo): a plug-in
// that waited for the answer would still hold every call.
std::chrono::milliseconds Stall() { return testsupport::PluginRunsOnWindows() ? 12s : 6s; }
// Long enough for a call to reach its first request before the host gives
// it up; Wine on a loaded machine needs more.
std::chrono::milliseconds GiveUpAfter() {
  return testsupport::PluginRunsOnWindows() ? 1500ms : 300ms;
}

long Threads(pid_t pid) { return testsupport::ProcessStatusNumber(pid, "Threads:"); }

enum class GiveUp { kDeadline, kCancel };

class CancelledCallsTest : public testsupport::ResourceTest {
 public:
  // Runs `call` with a context the host gives up after GiveUpAfter(), the way
  // `how` says; the call must fail on the host's side.
  void GiveUpOn(GiveUp how, const std::function<grpc::Status(grpc::ClientContext*)>& call) {
    grpc::ClientContext ctx;
    std::thread canceller;
    if (how == GiveUp::kDeadline) {
      ctx.set_deadline(std::chrono::system_clock::now() + GiveUpAfter());
    } else {
      canceller = std::thread([&ctx] {
        std::this_thread::sleep_for(GiveUpAfter());
        ctx.TryCancel();
      });
    }
    const grpc::Status status = call(&ctx);
    if (canceller.joinable()) canceller.join();
    EXPECT_EQ(status.error_code(), how == GiveUp::kDeadline ? grpc::StatusCode::DEADLINE_EXCEEDED
                                                            : grpc::StatusCode::CANCELLED);
  }

  // Waits until the plug-in holds no more threads and descriptors than
  // `threads` and `descriptors` (with a little slack for gRPC's own pool;
  // a thread per call would add at least 5).
  ::testing::AssertionResult LetsGo(long threads, long descriptors) {
    const pid_t pid = provider_.process().pid();
    // Under Wine the threads and descriptors counted are Wine's, which it
    // gives back some time after the program lets go (3 s was not always
    // enough with other tests running).
    const auto deadline =
        std::chrono::steady_clock::now() + (testsupport::PluginRunsOnWindows() ? 10s : 3s);
    for (;;) {
      const long t = Threads(pid), d = testsupport::OpenDescriptors(pid);
      if (t <= threads + 4 && d <= descriptors + 4) return ::testing::AssertionSuccess();
      if (std::chrono::steady_clock::now() > deadline) {
        return ::testing::AssertionFailure() << "threads " << threads << " -> " << t
                                             << ", descriptors " << descriptors << " -> " << d;
      }
      std::this_thread::sleep_for(50ms);
    }
  }
};

TEST_F(CancelledCallsTest, AGivenUpCallStopsItsRequestsAndLetsGoOfItsThread) {
  StepRunner app(host(), "stratova_app");
  ASSERT_TRUE(app.Apply(Step::Config(R"({"name": "held-app", "region": "us"})")));
  const std::string state = framework::EncodeMsgpack(app.state());

  auto read = [&](grpc::ClientContext* ctx) {
    qvplugin5::ReadResource::Request req;
    req.set_type_name("stratova_app");
    req.mutable_current_state()->set_msgpack(state);
    qvplugin5::ReadResource::Response resp;
    return host().stub().ReadResource(ctx, req, &resp);
  };
  // A create planned as the host would (before any context starts its clock),
  // applied with the given context.
  auto planned = host().PlannedCreate(
      "stratova_app", R"({"name": "slow-app", "region": "us", "config_vars": {"A": "b"}})");
  ASSERT_TRUE(planned.ok()) << planned.error().message();
  const qvplugin5::ApplyResourceChange::Request apply = std::move(*planned);
  auto create = [&](grpc::ClientContext* ctx) {
    qvplugin5::ApplyResourceChange::Response resp;
    return host().stub().ApplyResourceChange(ctx, apply, &resp);
  };

  struct Case {
    const char* name;
    fake::Fault fault;
    std::function<grpc::Status(grpc::ClientContext*)> call;
    int calls;
  };
  const Case cases[] = {
      {"a read whose answer stalls",
       {.method = "GET", .path_prefix = "/apps/held-app", .count = -1, .own_answer = true,
        .delay = Stall()},
       read, kCallsPerCase},
      {"a read whose answer trickles in",
       {.method = "GET", .path_prefix = "/apps/held-app", .count = -1, .own_answer = true,
        .trickle_interval = 100ms},
       read, kCallsPerCase},
      {"a create whose POST is slow",
       {.method = "POST", .path_prefix = "/apps", .count = -1, .own_answer = true,
        .delay = Stall()},
       create, 1},
  };
  // The pool of HTTP handles grows to the requests that run at once and keeps
  // them (each with its connection and wake-up pair): the figures below are
  // taken once it has. The answers are slowed down meanwhile, so that the
  // reads (whose lookups after the existence check go out at once) overlap
  // however loaded the machine is.
  {
    platform_.SetLatency(200ms);
    std::vector<std::thread> warm;
    for (int i = 0; i < kCallsPerCase; ++i) {
      warm.emplace_back([&] { EXPECT_TRUE(read(testsupport::Host::Context().get()).ok()); });
    }
    for (std::thread& t : warm) t.join();
    platform_.SetLatency(0ms);
  }
  for (const GiveUp how : {GiveUp::kDeadline, GiveUp::kCancel}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (how == GiveUp::kDeadline ? ", deadline" : ", cancel"));
      const pid_t pid = provider_.process().pid();
      const long threads = Threads(pid), descriptors = testsupport::OpenDescriptors(pid);
      platform_.ClearRequests();
      platform_.AddFault(c.fault);
      std::vector<std::thread> callers;
      for (int i = 0; i < c.calls; ++i) callers.emplace_back([&] { GiveUpOn(how, c.call); });
      for (std::thread& t : callers) t.join();

      EXPECT_TRUE(LetsGo(threads, descriptors));
      // Each call made at most the one request it was in the middle of (on a
      // loaded machine a call may be given up before it gets that far), and
      // no other.
      std::this_thread::sleep_for(1s);
      const size_t requests = platform_.Requests().size();
      EXPECT_GT(requests, 0u);
      EXPECT_LE(requests, static_cast<size_t>(c.calls))
          << ::testing::PrintToString(testsupport::RequestLines(platform_.Requests()));
      platform_.ClearFaults();
    }
  }
}

}  // namespace
