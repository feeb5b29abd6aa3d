// The wait for a build on a fake clock: the 26-hour limit, the failure
// message naming the output stream, success after pending polls.
#include "stratova/delivery_build_wait.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace stratova {
namespace {

using namespace std::chrono_literals;

// Answers BuildInfo with the statuses in turn, the last one for ever.
class ScriptedBuilds : public apiclient::RoundTripper {
 public:
  // The list must not be empty, since the last index is computed as its size minus 1.
  explicit ScriptedBuilds(std::vector<std::string> statuses) : statuses_(std::move(statuses)) {}
  base::Result<apiclient::Response> RoundTrip(const apiclient::Request& request) override {
    last_url_ = request.URL;
    // With two statuses, calls 0, 1, 2 and 3 read entries 0, 1, 1 and 1.
    const size_t i = std::min(calls_++, statuses_.size() - 1);
    apiclient::Response r;
    r.StatusCode = 200;
    r.Status = "200 OK";
    r.Body = R"({"id": "b-1", "status": ")" + statuses_[i] +
             R"(", "output_stream_url": "https://streams.example/b-1.log"})";
    return r;
  }
  size_t calls() const { return calls_; }
  const std::string& last_url() const { return last_url_; }

 private:
  std::vector<std::string> statuses_;
  std::atomic<size_t> calls_{0};
  std::string last_url_;
};

struct Waited {
  base::Error error;
  std::string status;  // of the record the wait returned
  size_t calls;
  base::Duration slept;
  std::string url;
};

Waited Wait(std::vector<std::string> statuses) {
  auto builds = std::make_shared<ScriptedBuilds>(std::move(statuses));
  apiclient::Service client(builds);
  client.URL = "https://api.example";
  testsupport::FakeClock clock;
  auto waited = waitForBuild(client, "my-app", "b-1", clock);
  base::Duration slept{};
  for (auto d : clock.Sleeps()) slept += d;
  return {waited.error(), waited.ok() ? waited->Status : "", builds->calls(), slept,
          builds->last_url()};
}

TEST(BuildWait, SucceedsAfterPendingPolls) {
  const Waited w = Wait({"pending", "pending", "succeeded"});
  EXPECT_FALSE(w.error) << w.error.message();
  EXPECT_EQ(w.status, "succeeded");
  EXPECT_EQ(w.calls, 3u);
  EXPECT_EQ(w.url, "https://api.example/apps/my-app/builds/b-1");
}

TEST(BuildWait, AFailedBuildNamesItsOutputStream) {
  const Waited w = Wait({"pending", "failed"});
  ASSERT_TRUE(w.error);
  EXPECT_EQ(w.error.message(),
            "Build failed (my-app:b-1) see logs: curl \"https://streams.example/b-1.log\"");
}

// The single status repeats for ever, so only the time limit can end the wait.
TEST(BuildWait, GivesUpAfterTwentySixHoursPending) {
  const Waited w = Wait({"pending"});
  ASSERT_TRUE(w.error);
  EXPECT_EQ(w.error.message(),
            "timeout while waiting for state to become 'succeeded' (last state: 'pending', "
            "timeout: 26h0m0s)");
  // The total depends on the polling intervals, so 10 seconds either way are allowed.
  EXPECT_GE(w.slept, 26h - 10s);
  EXPECT_LE(w.slept, 26h + 10s);
}

// A status that is neither pending nor the target stops the polling at once. Only the start of the
// message is compared.
TEST(BuildWait, AnyOtherStatusEndsTheWait) {
  const Waited w = Wait({"pending", "expired"});
  ASSERT_TRUE(w.error);
  EXPECT_EQ(w.error.message().rfind("unexpected state 'expired', wanted target 'succeeded'.", 0),
            0u)
      << w.error.message();
}

}  // namespace
}  // namespace stratova
