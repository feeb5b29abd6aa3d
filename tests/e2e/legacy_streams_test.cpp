// Protocol version 4 through the real binary, stream by stream: calls that
// outlive their stream, the plug-in's side of a finished stream, the pipe
// streams' input, Stop beside a waiting apply, and a host that goes away.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "plugin/call_pool.h"
#include "plugin/legacy/mux.h"
#include "plugin/legacy/server.h"
#include "support/fake_platform.h"
#include "support/host_harness.h"
#include "support/legacy_host.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::AnswersUntilTheEnd;
using testsupport::ConnectLegacy;
using testsupport::DataFrame;
using testsupport::FlagsFrame;
using testsupport::LegacyHost;
using testsupport::RequestLine;
namespace legacy = plugin::legacy;

// The fixture's host is the bystander: its session must keep working
// whatever happens to the others.
class LegacyStreamsTest : public testsupport::ConfiguredLegacyTest {
 protected:
  // The end of the plug-in's standard error, for failure messages.
  std::string StderrTail() const {
    const std::string all = process_->Stderr();
    return all.size() > 4000 ? "..." + all.substr(all.size() - 4000) : all;
  }

  // The process, and every other session, still work.
  void ExpectTheRestWorks() {
    EXPECT_FALSE(process_->WaitForExit(10ms)) << StderrTail();
    EXPECT_EQ(bystander().Control("Control.Ping").error, "");
    EXPECT_EQ(testsupport::Errors(bystander().Plugin("Resources", json::object())), "");
    EXPECT_THAT(process_->Stderr(), Not(HasSubstr("Sanitizer")));
  }

  // A host with its provider stream dispensed.
  std::unique_ptr<LegacyHost> NewHost() {
    auto host = ConnectLegacy(*process_);
    EXPECT_TRUE(host && host->Dispense());
    return host;
  }

  // The diff that creates an app whose create then waits on its release.
  json AppCreateDiff(LegacyHost& host, const std::string& name, json* config) {
    *config = {{"name", name}, {"region", "eu"}, {"config_vars", {{"A", "1"}}}};
    json r =
        host.Plugin("Diff", {{"type", "stratova_app"}, {"state", nullptr}, {"config", *config}});
    EXPECT_EQ(testsupport::Errors(r), "");
    return r["diff"];
  }

  // Waits until `app`'s create polls its release (held pending by the test):
  // the apply is in its wait.
  void WaitForAReleasePoll(const std::string& app) {
    const std::string polls = "/apps/" + app + "/releases/";
    ASSERT_TRUE(testsupport::Eventually([&] {
      for (const auto& r : platform_.Requests()) {
        if (r.method == "GET" && r.path.starts_with(polls)) return true;
      }
      return false;
    })) << StderrTail();
  }

  LegacyHost& bystander() { return *host_; }
};

enum class End { kFinish, kReset, kClose };

// A stream ended right after its requests, with the calls in flight: quick
// ones (sent with the end in one write) and an apply that waits on a release
// while the stream ends. Only a host that finished its own direction still
// gets the answers, and then the plug-in finishes too; otherwise the answers
// are dropped and the apply stops waiting. Either way the process and every
// other stream go on.
TEST_F(LegacyStreamsTest, ACallInFlightOutlivesTheEndOfItsStream) {
  struct Case {
    const char* name;
    End end;
    bool waiting;
    bool control = false;  // the quick calls are pings on the control stream
  };
  const Case cases[] = {
      {"finish, quick calls", End::kFinish, false},
      {"reset, quick calls", End::kReset, false},
      {"connection closed, quick calls", End::kClose, false},
      {"finish, a waiting apply", End::kFinish, true},
      {"reset, a waiting apply", End::kReset, true},
      {"connection closed, a waiting apply", End::kClose, true},
      {"finish, pings on the control stream", End::kFinish, false, true},
      {"reset, pings on the control stream", End::kReset, false, true},
  };
  constexpr int kQuickCalls = 40;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every session's provider stream is 7: the apply's id tells the cases'
    // log lines apart.
    const int64_t kApplyId = 100 + n;
    auto host = NewHost();
    ASSERT_TRUE(host);
    const uint32_t stream = c.control ? legacy::kControlStream : host->dispensed_stream();
    legacy::CallClient& client = c.control ? host->control() : host->plugin();
    auto end = [&](std::string bytes) {
      if (c.end == End::kFinish) bytes += FlagsFrame(stream, legacy::kFinish);
      if (c.end == End::kReset) bytes += FlagsFrame(stream, legacy::kReset);
      ASSERT_TRUE(host->session().WriteRaw(bytes));
      if (c.end == End::kClose) host->session().Close();
    };
    const std::string app = "ends-" + std::to_string(++n);
    std::set<int64_t> sent;
    if (c.waiting) {
      json config;
      const json diff = AppCreateDiff(*host, app, &config);
      platform_.SetReleasePendingPolls(1 << 30);
      ASSERT_TRUE(host->session().WriteRaw(DataFrame(
          stream,
          RequestLine("Plugin.Apply",
                      {{"type", "stratova_app"}, {"state", nullptr}, {"diff", diff}}, kApplyId))));
      WaitForAReleasePoll(app);
      end("");
      platform_.SetReleasePendingPolls(0);
      sent.insert(kApplyId);
    } else {
      std::string requests;
      for (int id = 1; id <= kQuickCalls; ++id) {
        requests += c.control ? RequestLine("Control.Ping", nullptr, id)
                              : RequestLine("Plugin.Resources", json::object(), id);
        sent.insert(id);
      }
      end(DataFrame(stream, requests));
    }

    if (c.end == End::kFinish) {
      auto answers = AnswersUntilTheEnd(*host, client);
      ASSERT_TRUE(answers) << "the plug-in did not finish the stream\n" << StderrTail();
      std::set<int64_t> ids;
      for (const auto& [id, answer] : *answers) {
        ids.insert(id);
        EXPECT_EQ(answer["error"], json()) << answer.dump();
      }
      EXPECT_EQ(ids, sent);
      if (c.waiting && answers->count(kApplyId)) {
        EXPECT_EQ((*answers)[kApplyId]["result"]["state"]["id"], app);
      }
    } else if (c.waiting) {
      const std::string dropped = "[DEBUG] plugin: stream " + std::to_string(stream) +
                                  " is gone; the answer to Plugin.Apply (id " +
                                  std::to_string(kApplyId) + ") is dropped";
      EXPECT_TRUE(process_->WaitForStderr(dropped)) << dropped;
    }
    if (c.waiting) {
      // A finished stream's apply waits on to its end and answers: the release
      // it waited on succeeded. A reset stream or a closed connection gives the
      // call up: the wait stops with no further poll, so the release it saw
      // last is still pending.
      EXPECT_EQ(platform_.ReleaseStatuses(app).back(),
                c.end == End::kFinish ? "succeeded" : "pending");
    }
    ExpectTheRestWorks();
  }
}

// Stop is answered at once and asks nothing of the calls in flight: none of
// the operations watches it, so an apply waiting on a release waits on and
// answers as it would have.
TEST_F(LegacyStreamsTest, StopLetsAWaitingApplyRunToItsEnd) {
  auto host = NewHost();
  ASSERT_TRUE(host);
  json config;
  const json diff = AppCreateDiff(*host, "stop-app", &config);
  platform_.SetReleasePendingPolls(1 << 30);
  const uint32_t stream = host->dispensed_stream();
  ASSERT_TRUE(host->session().WriteRaw(DataFrame(
      stream, RequestLine("Plugin.Apply",
                          {{"type", "stratova_app"}, {"state", nullptr}, {"diff", diff}}, 1))));
  WaitForAReleasePoll("stop-app");
  // Stop is answered while the apply still waits, on another session...
  testsupport::CallResult stop = bystander().PluginCall("Stop", json::object());
  EXPECT_TRUE(stop.answered);
  EXPECT_EQ(stop.error, "");
  EXPECT_EQ(stop.result, "");
  // ...and on the apply's own stream, pipelined behind it.
  ASSERT_TRUE(
      host->session().WriteRaw(DataFrame(stream, RequestLine("Plugin.Stop", json::object(), 2))));
  std::string line;
  ASSERT_TRUE(host->plugin().ReadLine(&line));
  EXPECT_EQ(json::parse(line), json({{"error", nullptr}, {"id", 2}, {"result", ""}}));
  // The apply goes on waiting; once the release succeeds it answers the app.
  platform_.SetReleasePendingPolls(0);
  ASSERT_TRUE(host->plugin().ReadLine(&line));
  const json applied = json::parse(line);
  EXPECT_EQ(applied["id"], 1);
  EXPECT_EQ(testsupport::Errors(applied["result"]), "");
  EXPECT_EQ(applied["result"]["state"]["id"], "stop-app");
  EXPECT_EQ(platform_.ReleaseStatuses("stop-app").back(), "succeeded");
}

// The host only reads streams 3 and 5; what it sends there anyway is dropped
// as it arrives, so even several windows' worth never ends the session.
TEST_F(LegacyStreamsTest, WhatTheHostSendsOnThePipeStreamsIsDropped) {
  auto host = ConnectLegacy(*process_);
  ASSERT_TRUE(host);
  for (uint32_t pipe : {legacy::kStdoutStream, legacy::kStderrStream}) {
    SCOPED_TRACE(pipe);
    auto stream = host->pipe_stream(pipe);
    ASSERT_TRUE(stream);
    // The host's side waits for window updates: only a plug-in that consumes
    // the bytes lets the write end.
    auto written = std::async(std::launch::async, [stream] {
      return stream->Write(std::string(3 * legacy::kInitialWindow + 5, 'x'));
    });
    const bool done = written.wait_for(30s) == std::future_status::ready;
    EXPECT_TRUE(done) << "the plug-in does not consume stream " << pipe;
    if (!done) {
      host->session().Close();
      written.wait();
      return;
    }
    EXPECT_TRUE(written.get());
  }
  EXPECT_EQ(host->Control("Control.Ping").error, "");
  EXPECT_EQ(host->session().go_away_received(), -1);
  ExpectTheRestWorks();
}

// A session that ended leaves nothing behind: the threads of its streams,
// its calls and its pipe streams' copies all end.
TEST_F(LegacyStreamsTest, ASessionThatEndedLeavesNoThreadBehind) {
  const pid_t pid = process_->pid();
  auto threads = [pid] { return testsupport::ProcessStatusNumber(pid, "Threads:"); };
  const long before = threads();
  ASSERT_GT(before, 0);
  for (int i = 0; i < 10; ++i) {
    auto host = NewHost();
    ASSERT_TRUE(host);
    EXPECT_EQ(testsupport::Errors(host->Plugin("Resources", json::object())), "");
  }
  EXPECT_TRUE(testsupport::Eventually([&] { return threads() <= before; }))
      << threads() << " threads, " << before << " before the sessions";
  ExpectTheRestWorks();
}

// A host may start the plug-in with any standard input; it notices a host
// that went away by its connections: once the last one closes, it ends.
TEST(LegacyHostGone, StandardInputPlaysNoPartTheLastConnectionEndsThePlugin) {
  auto p = testsupport::StartLegacy();
  ASSERT_EQ(p->handshake().transport, "netrpc");
  p->CloseStdin();  // as a host that starts it on /dev/null
  auto first = ConnectLegacy(*p);
  auto second = ConnectLegacy(*p);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Control("Control.Ping").error, "");
  first.reset();
  // One connection is still open: the host is still there.
  EXPECT_EQ(second->Control("Control.Ping").error, "");
  EXPECT_FALSE(p->WaitForExit(100ms));
  second.reset();
  EXPECT_EQ(p->WaitForExit(10s), 0) << p->Stderr();
  EXPECT_THAT(p->Stderr(), HasSubstr("[DEBUG] plugin: the host's last connection closed; exiting"));
}

}  // namespace

namespace {

long Threads(pid_t pid) { return testsupport::ProcessStatusNumber(pid, "Threads:"); }

// Pipelined calls wait in line for the plug-in's bounded set of call threads
// instead of taking a thread each, and every one is answered.
TEST_F(LegacyStreamsTest, PipelinedCallsWaitInLineForTheCallThreads) {
  constexpr int kCalls = 1750;
  auto host = NewHost();
  ASSERT_TRUE(host);
  const uint32_t stream = host->dispensed_stream();
  const long before = Threads(process_->pid());
  std::atomic<bool> flooding{true};
  std::atomic<long> most{0};
  std::thread watch([&] {
    while (flooding.load()) {
      most = std::max(most.load(), Threads(process_->pid()));
      std::this_thread::sleep_for(2ms);
    }
  });
  // In writes the stream's receive window holds, the last with the finish.
  std::set<int64_t> sent;
  std::string requests;
  for (int id = 1; id <= kCalls; ++id) {
    requests += RequestLine("Plugin.Resources", json::object(), id);
    sent.insert(id);
    if (requests.size() > 100 * 1024 || id == kCalls) {
      std::string bytes = DataFrame(stream, requests);
      if (id == kCalls) bytes += FlagsFrame(stream, legacy::kFinish);
      ASSERT_TRUE(host->session().WriteRaw(bytes));
      requests.clear();
    }
  }
  auto answers = AnswersUntilTheEnd(*host, host->plugin());
  flooding = false;
  watch.join();
  ASSERT_TRUE(answers) << "the plug-in did not finish the stream\n" << StderrTail();
  std::set<int64_t> ids;
  for (const auto& [id, answer] : *answers) ids.insert(id);
  EXPECT_EQ(ids, sent);
  EXPECT_LE(most.load(), before + static_cast<long>(plugin::kMaxRunningCalls) + 8);
  std::printf("%d pipelined calls: plug-in threads %ld -> at most %ld\n", kCalls, before,
              most.load());
  ExpectTheRestWorks();
}

}  // namespace
