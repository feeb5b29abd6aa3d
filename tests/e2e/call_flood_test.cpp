// A flood of calls through the real binary: 1,000 reads at once against a
// platform that answers every request after 20 ms. They wait in line for the
// plug-in's bounded set of call threads instead of taking a thread each, and
// every one of them succeeds. The figures go to the test's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/concurrently.h"
#include "e2e/resource_test.h"
#include "framework/codec.h"
#include "plugin/call_pool.h"
#include "support/fake_platform.h"
#include "support/host.h"
#include "support/host_harness.h"
#include "support/sanitizers.h"
#include "support/step_runner.h"

namespace {

using namespace std::chrono_literals;

constexpr int kCalls = 1000;

using testsupport::OpenDescriptors;
using testsupport::ProcessStatusNumber;

class CallFloodTest : public testsupport::ResourceTest {};

TEST_F(CallFloodTest, AThousandReadsAtOnceWaitInLineForTheCallThreads) {
  testsupport::StepRunner app(host(), "stratova_app");
  ASSERT_TRUE(app.Apply(testsupport::Step::Config(R"({"name": "busy-app", "region": "us"})")));
  qvplugin5::ReadResource::Request request;
  request.set_type_name("stratova_app");
  request.mutable_current_state()->set_msgpack(framework::EncodeMsgpack(app.state()));

  const pid_t pid = provider_.process().pid();
  const long threads_before = ProcessStatusNumber(pid, "Threads:");
  const long rss_before = ProcessStatusNumber(pid, "VmRSS:");
  platform_.SetLatency(20ms);

  std::atomic<bool> flooding{true};
  std::atomic<long> most_threads{0}, most_descriptors{0};
  std::thread watch([&] {
    while (flooding.load()) {
      most_threads = std::max(most_threads.load(), ProcessStatusNumber(pid, "Threads:"));
      most_descriptors = std::max(most_descriptors.load(), OpenDescriptors(pid));
      std::this_thread::sleep_for(5ms);
    }
  });

  struct Call {
    grpc::ClientContext context;
    qvplugin5::ReadResource::Response response;
    grpc::Status status;
  };
  std::vector<std::unique_ptr<Call>> calls;
  std::mutex mu;
  std::condition_variable all_done;
  int done = 0;
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) {
    calls.push_back(std::make_unique<Call>());
    Call* call = calls.back().get();
    call->context.set_deadline(std::chrono::system_clock::now() + 120s);
    host().stub().async()->ReadResource(&call->context, &request, &call->response,
                                        [&, call](grpc::Status status) {
                                          std::lock_guard<std::mutex> lock(mu);
                                          call->status = std::move(status);
                                          if (++done == kCalls) all_done.notify_one();
                                        });
  }
  {
    std::unique_lock<std::mutex> lock(mu);
    all_done.wait(lock, [&] { return done == kCalls; });
  }
  const auto took = std::chrono::steady_clock::now() - started;
  flooding = false;
  watch.join();

  int failed = 0;
  for (const auto& call : calls) {
    if (!call->status.ok() || call->response.diagnostics_size() != 0) {
      if (failed++ == 0) {
        ADD_FAILURE() << call->status.error_message() << " "
                      << call->response.DebugString();
      }
    }
  }
  EXPECT_EQ(failed, 0);
  // The call threads are bounded, and so are the helpers that make a read's
  // lookups at once; gRPC's own threads may add a few. Under Wine the Windows
  // program's completion-port pollers and Wine's own add more, and more the
  // busier the machine: 143-186 threads in all when the test runs alone, up
  // to 206 beside the rest of the suite on two cores.
  const long others = testsupport::PluginRunsOnWindows() ? 64 : 16;
  EXPECT_LE(most_threads.load(),
            threads_before +
                static_cast<long>(plugin::kMaxRunningCalls + base::kMaxHelperThreads) + others);
  std::this_thread::sleep_for(200ms);
  std::printf(
      "%d reads at once: %.2f s; plug-in threads %ld -> at most %ld; descriptors at most %ld; "
      "resident memory %ld KiB before, %ld KiB after (peak %ld KiB)\n",
      kCalls, std::chrono::duration<double>(took).count(), threads_before, most_threads.load(),
      most_descriptors.load(), rss_before, ProcessStatusNumber(pid, "VmRSS:"),
      ProcessStatusNumber(pid, "VmHWM:"));
}

// With the process's descriptors used up, a request says so instead of
// reporting a server it could not connect to.
class ShortOfDescriptorsTest : public testsupport::ResourceTest {
 public:
  void SetUp() override {
    if (testsupport::kAddressSanitizer) {
      GTEST_SKIP() << "the sanitizer runtime itself needs more descriptors than the limit leaves";
    }
    if (testsupport::PluginRunsOnWindows()) {
      GTEST_SKIP() << "a descriptor limit is a POSIX resource limit, under which Wine itself "
                      "cannot start";
    }
    options_.command_prefix = {"/usr/bin/prlimit", "--nofile=40"};
    ResourceTest::SetUp();
  }
  void TearDown() override {
    if (!IsSkipped()) ResourceTest::TearDown();
  }
};

TEST_F(ShortOfDescriptorsTest, ARequestWithoutADescriptorSaysTooManyOpenFiles) {
  testsupport::StepRunner app(host(), "stratova_app");
  ASSERT_TRUE(app.Apply(testsupport::Step::Config(R"({"name": "busy-app", "region": "us"})")));
  qvplugin5::ReadResource::Request request;
  request.set_type_name("stratova_app");
  request.mutable_current_state()->set_msgpack(framework::EncodeMsgpack(app.state()));
  platform_.SetLatency(100ms);

  std::vector<std::thread> readers;
  std::mutex mu;
  std::vector<std::string> errors;
  for (int i = 0; i < 30; ++i) {
    readers.emplace_back([&] {
      qvplugin5::ReadResource::Response response;
      const grpc::Status status =
          host().stub().ReadResource(testsupport::Host::Context().get(), request, &response);
      std::lock_guard<std::mutex> lock(mu);
      if (!status.ok()) errors.push_back("status: " + status.error_message());
      for (const auto& d : response.diagnostics()) errors.push_back(d.summary() + " " + d.detail());
    });
  }
  for (std::thread& t : readers) t.join();
  ASSERT_FALSE(errors.empty()) << "the limit left enough descriptors for every request";
  for (const std::string& e : errors) {
    EXPECT_NE(e.find("too many open files"), std::string::npos) << e;
    EXPECT_EQ(e.find("Couldn't connect"), std::string::npos) << e;
  }
}

}  // namespace
