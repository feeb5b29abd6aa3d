#include "plugin/legacy/rpc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "support/legacy_host.h"

namespace plugin::legacy {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A call that waits inside its handler until the test lets it go.
class Gate {
 public:
  void Enter() {
    base::MutexLock lock(mu_);
    entered_ = true;
    cv_.notify_all();
    lock.Await(cv_, [this]() QV_REQUIRES(mu_) { return open_; });
  }
  void WaitEntered() {
    base::MutexLock lock(mu_);
    lock.Await(cv_, [this]() QV_REQUIRES(mu_) { return entered_; });
  }
  void Open() {
    base::MutexLock lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  base::Mutex mu_;
  std::condition_variable cv_;
  bool entered_ QV_GUARDED_BY(mu_) = false;
  bool open_ QV_GUARDED_BY(mu_) = false;
};

// What the test hands the plug-in's side when the host opens its stream (the
// record the handler is to hold, taken once), and what it learns back.
struct Opened {
  base::Mutex mu;
  std::shared_ptr<int> held QV_GUARDED_BY(mu);
  std::weak_ptr<Stream> stream QV_GUARDED_BY(mu);
};

// A call whose stream ends while it runs answers only a host that merely
// finished its direction, and then the plug-in finishes too. Once the call
// has answered (or its answer was dropped) nothing holds the stream or what
// the handler holds any more.
TEST(ServeCalls, ACallThatOutlivesItsStreamLetsGoOfItOnceDone) {
  enum class End { kFinish, kReset, kClose };
  struct Case {
    const char* name;
    End end;
    bool waiting;  // still in its handler when the stream ends
  };
  const Case cases[] = {
      {"finish, quick", End::kFinish, false}, {"reset, quick", End::kReset, false},
      {"closed, quick", End::kClose, false},  {"finish, waiting", End::kFinish, true},
      {"reset, waiting", End::kReset, true},  {"closed, waiting", End::kClose, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto gate = std::make_shared<Gate>();
    auto opened = std::make_shared<Opened>();
    std::weak_ptr<int> held;
    {
      auto given = std::make_shared<int>(0);
      held = given;
      base::MutexLock lock(opened->mu);
      opened->held = std::move(given);
    }
    auto p = testsupport::ConnectLoopbackSessions([opened, gate](std::shared_ptr<Stream> s) {
      std::shared_ptr<int> held;
      {
        base::MutexLock lock(opened->mu);
        held = std::move(opened->held);
        opened->stream = s;
      }
      std::thread([s, gate, held] {
        ServeCalls(s, [gate, held](const std::string& method, const json&) {
          if (method == "wait") gate->Enter();
          return Answer{json(method), "", nullptr};
        });
      }).detach();
      return true;
    });
    auto stream = p.host->Open();
    ASSERT_TRUE(stream);
    CallClient client(stream);
    ASSERT_TRUE(stream->Write(testsupport::RequestLine(c.waiting ? "wait" : "quick", nullptr, 1)));
    if (c.waiting) gate->WaitEntered();
    switch (c.end) {
      case End::kFinish:
        stream->Finish();
        break;
      case End::kReset:
        stream->Reset();
        break;
      case End::kClose:
        p.host->Close();
        break;
    }
    gate->Open();
    if (c.end == End::kFinish) {
      // Every line up to the plug-in's finish; a plug-in that never finishes
      // is given up on by closing the connection.
      auto lines = std::async(std::launch::async, [&client] {
        std::vector<json> out;
        for (std::string line; client.ReadLine(&line);) out.push_back(json::parse(line));
        return out;
      });
      const bool finished = lines.wait_for(20s) == std::future_status::ready;
      EXPECT_TRUE(finished) << "the plug-in did not finish its direction";
      if (!finished) p.host->Close();
      const std::string method = c.waiting ? "wait" : "quick";
      EXPECT_EQ(lines.get(),
                std::vector<json>{json({{"error", nullptr}, {"id", 1}, {"result", method}})});
    }
    auto stream_held = [&] {
      base::MutexLock lock(opened->mu);
      return !opened->stream.expired();
    };
    EXPECT_TRUE(testsupport::Eventually([&] { return !stream_held() && held.expired(); }))
        << "stream held: " << stream_held() << ", handler's record held: " << !held.expired();
    p.host->Close();
    p.plugin->Wait();
  }
}

}  // namespace
}  // namespace plugin::legacy
