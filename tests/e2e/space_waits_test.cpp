// The waits of the private-space types on a fake clock
// (FakeClockResourceTest): the post-space-create delay, the space's
// allocation time-out, the peering accept retried for five minutes, the
// peering's and the VPN connection's time-outs. Nothing here sleeps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "e2e/resource_test.h"
#include "support/fake_clock.h"
#include "support/fake_platform.h"
#include "support/fake_platform_state.h"
#include "support/step_runner.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Gt;
using ::testing::Not;
using testsupport::ErrorSummaries;
using testsupport::StepRunner;

// GoogleTest builds a new fixture for each test, so the seven-second delay set here holds for the
// tests of this class and does not reach those of SpaceWaitsTest below.
class SpaceCreateDelayTest : public testsupport::FakeClockResourceTest {
 public:
  // Set in the constructor, which runs before SetUp, so the value is in place before any start-up
  // work done there. The unit is seconds: the tests look for a recorded sleep of 7s.
  SpaceCreateDelayTest() { options_.post_space_create_delay = 7; }
};

// Slept after the allocation wait, whether the ruleset is written or not,
// and not by an update or a destroy.
TEST_F(SpaceCreateDelayTest, TheDelayIsSleptInEveryCreate) {
  // With no refreshes to wait through, the allocation wait adds no sleep of its own, which is what
  // makes the exact count of one sleep below possible.
  platform_.SetSpaceAllocation(0);
  const char* configs[] = {
      R"({"name": "d-unset", "organization": "team-a"})",
      R"({"name": "d-empty", "organization": "team-a", "trusted_ip_ranges": []})",
      R"({"name": "d-ranges", "organization": "team-a", "trusted_ip_ranges": ["10.9.0.0/16"]})",
  };
  for (const char* config : configs) {
    SCOPED_TRACE(config);
    // The three configurations share one clock, whose list of sleeps keeps growing, so each round
    // counts from where the last one ended.
    const size_t before = clock().Sleeps().size();
    StepRunner space(host(), "stratova_space");
    ASSERT_TRUE(space.Apply({.config = config}));
    // Allocated at the first refresh: the delay is the create's only sleep.
    EXPECT_EQ(clock().Sleeps().size(), before + 1);
    EXPECT_EQ(clock().Sleeps().back(), 7s);

    // The name is the only thing that changes, for example "d-unset" to "d-unset-2". The update
    // has to happen in place: a replacement would run a second create and so sleep the delay
    // again.
    const std::string renamed = json::parse(config).value("name", "") + "-2";
    json changed = json::parse(config);
    changed["name"] = renamed;
    ASSERT_TRUE(space.Apply({.config = changed.dump(), .expect_replace = false}));
    ASSERT_TRUE(space.Destroy());
    // Still one more than before the create, so neither the rename nor the destroy slept.
    EXPECT_EQ(clock().Sleeps().size(), before + 1);
  }
}

TEST_F(SpaceCreateDelayTest, AFailedAllocationReturnsWithoutTheDelay) {
  // The status "failed" ends the allocation wait with an error, and the create returns before it
  // gets to the delay.
  platform_.SetSpaceAllocation(0, "failed");
  StepRunner space(host(), "stratova_space");
  // The space exists on the platform although the wait failed, so the apply must report an error
  // and a changed state together. The destroy at the end depends on that state.
  ASSERT_TRUE(space.Apply({.config = R"({"name": "d-failed", "organization": "team-a"})",
                           .expect_error = "Error waiting for Space",
                           .changed_despite_error = true}));
  // Looks for the absence of the 7s sleep rather than for an empty list, so a sleep made by the
  // allocation wait itself would not fail the test.
  EXPECT_THAT(clock().Sleeps(), Not(Contains(7s)));
  ASSERT_TRUE(space.Destroy());
}

class SpaceWaitsTest : public testsupport::FakeClockResourceTest {};

TEST_F(SpaceWaitsTest, AllocationTimesOutAfterTwentyMinutes) {
  // A count far too large to be used up within the time-out, so the space is still "allocating"
  // when the twenty minutes end.
  platform_.SetSpaceAllocation(1'000'000);
  const base::TimePoint start = clock().Now();
  StepRunner space(host(), "stratova_space");
  ASSERT_TRUE(space.Apply({.config = R"({"name": "slow", "organization": "team-a"})",
                           .expect_error = "timeout while waiting",
                           .changed_despite_error = true}));
  // The error text and the resource ID both carry the identifier the platform gave the space, so
  // it is looked up by name after the apply.
  std::string id;
  platform_.WithState([&](fake::FakeState& s) { id = (*fake::FindSpace(s, "slow"))["id"]; });
  EXPECT_THAT(ErrorSummaries(space.diagnostics()),
              ElementsAre("Error waiting for Space (" + id +
                          ") to become available: timeout while waiting for state to become "
                          "'allocated' (last state: 'allocating', timeout: 20m0s)"));
  // An exact comparison works because the time is the fake clock's; on a real clock the elapsed
  // time would run slightly over.
  EXPECT_EQ(clock().Now() - start, 20min);
  EXPECT_EQ(space.Id(), id);  // recorded, so the host can destroy it
  ASSERT_TRUE(space.Destroy());
}

// The accept is retried on any error until five minutes have passed.
TEST_F(SpaceWaitsTest, PeeringAcceptIsRetriedForFiveMinutes) {
  platform_.CreateSpace("sp-p");
  const std::string pcx = platform_.AddPeering("sp-p");
  const std::string accept = "/spaces/sp-p/peerings/" + pcx + "/actions/accept";
  // Built with the JSON library because the peering's identifier is known only at run time.
  const std::string config = json({{"space", "sp-p"}, {"vpc_peering_connection_id", pcx}}).dump();

  // Refused twice, then accepted.
  platform_.AddFault({.method = "POST",
                      .path_prefix = accept,
                      .count = 2,
                      .reply = fake::ErrorReply(503, "unavailable", "Try again momentarily.")});
  StepRunner peering(host(), "stratova_space_peering_connection_accepter");
  ASSERT_TRUE(peering.Apply({.config = config}));
  // Two refused calls use up the fault's count of 2, and the third reaches the platform and is
  // accepted: 2 + 1 = 3.
  EXPECT_EQ(platform_.RequestsTo("POST", accept).size(), 3u);
  EXPECT_EQ(peering.Attr("status").AsString(), "active");
  ASSERT_TRUE(peering.Destroy());

  // Refused for ever: the error after five minutes, nothing recorded.
  const std::string pcx2 = platform_.AddPeering("sp-p");
  const std::string accept2 = "/spaces/sp-p/peerings/" + pcx2 + "/actions/accept";
  // A negative count keeps the fault in force for good. The prefix contains the second peering's
  // identifier, so no other peering is affected.
  platform_.AddFault({.method = "POST",
                      .path_prefix = accept2,
                      .count = -1,
                      .reply = fake::ErrorReply(422, "invalid_params", "Not yet.")});
  const base::TimePoint start = clock().Now();
  StepRunner refused(host(), "stratova_space_peering_connection_accepter");
  // Unlike the time-out tests, this one does not set changed_despite_error: the peering was never
  // accepted, so there is nothing to record.
  ASSERT_TRUE(refused.Apply(
      {.config = json({{"space", "sp-p"}, {"vpc_peering_connection_id", pcx2}}).dump(),
       .expect_error = "Unable"}));
  // The summary names the peering and the space but does not pass on the platform's own "Not yet."
  EXPECT_THAT(ErrorSummaries(refused.diagnostics()),
              ElementsAre("[ERROR] Unable to accept peer connection " + pcx2 + " to sp-p"));
  EXPECT_EQ(clock().Now() - start, 5min);
  // Only a lower bound, so the test does not depend on the exact spacing of the retries. Eleven
  // calls in 300 seconds means gaps of 30 seconds or less on average.
  EXPECT_THAT(platform_.RequestsTo("POST", accept2).size(), Gt(10u));
  EXPECT_EQ(refused.Id(), "");
}

TEST_F(SpaceWaitsTest, PeeringTimesOutAfterTwentyMinutes) {
  platform_.CreateSpace("sp-p");
  const std::string pcx = platform_.AddPeering("sp-p");
  // The accept itself succeeds here; it is the wait after it that never sees "active".
  platform_.SetPeeringStatusesAfterAccept({"provisioning"});
  const base::TimePoint start = clock().Now();
  StepRunner peering(host(), "stratova_space_peering_connection_accepter");
  ASSERT_TRUE(
      peering.Apply({.config = json({{"space", "sp-p"}, {"vpc_peering_connection_id", pcx}}).dump(),
                     .expect_error = "timeout while waiting",
                     .changed_despite_error = true}));
  EXPECT_THAT(ErrorSummaries(peering.diagnostics()),
              ElementsAre("Error waiting for Space (" + pcx +
                          ") to become available: timeout while waiting for state to become "
                          "'active' (last state: 'provisioning', timeout: 20m0s)"));
  EXPECT_EQ(clock().Now() - start, 20min);
  // The accept had gone through before the wait gave up, so the peering is recorded, in contrast
  // to the refused accept above.
  EXPECT_EQ(peering.Id(), pcx);
}

TEST_F(SpaceWaitsTest, VPNConnectionTimesOutAfterFortyFiveMinutesAndStaysRecorded) {
  platform_.CreateSpace("sp-v");
  // The list stops short of "active". Its last status is the one still reported when time runs
  // out, hence "provisioning" in the error below.
  platform_.SetVPNConnectionStatuses({"pending", "provisioning"});
  const base::TimePoint start = clock().Now();
  StepRunner vpn(host(), "stratova_space_vpn_connection");
  ASSERT_TRUE(vpn.Apply({.config = R"({"space": "sp-v", "name": "office",
                                       "public_ip": "198.51.100.7",
                                       "routable_cidrs": ["172.16.0.0/16"]})",
                         .expect_error = "timeout while waiting",
                         .changed_despite_error = true}));
  EXPECT_THAT(ErrorSummaries(vpn.diagnostics()),
              ElementsAre("Error waiting for VPN to become available: timeout while waiting for "
                          "state to become 'active' (last state: 'provisioning', timeout: "
                          "45m0s)"));
  EXPECT_EQ(clock().Now() - start, 45min);
  std::string id;
  // One visit to the state serves two ends: it finds the new connection's identifier, and it
  // registers the pre-shared keys as secrets for the check that no log line shows them.
  platform_.WithState([&](fake::FakeState& s) {
    for (const auto& [vpn_id, record] : s.objects["vpn_connections"]) {
      id = vpn_id;
      for (const json& t : record["tunnels"]) provider_.AddSecret(t["pre_shared_key"]);
    }
  });
  EXPECT_EQ(vpn.Id(), "sp-v:" + id);
  // The destroy works from the composite ID recorded by the failed create; without that record the
  // connection would be left on the platform.
  ASSERT_TRUE(vpn.Destroy());
  platform_.WithState(
      [](fake::FakeState& s) { EXPECT_TRUE(s.objects["vpn_connections"].empty()); });
}

}  // namespace
