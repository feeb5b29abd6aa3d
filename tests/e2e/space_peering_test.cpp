// The peering accepter and the peering info data source through the real
// binary: the accept, the wait through the pending states, the status and
// type recorded, the import that holds only the ID, delete, and the errors.
// The accept's retries and the waits' time-outs run on a fake clock in
// space_waits_test.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/resource_test.h"
#include "support/fake_platform.h"
#include "support/fake_platform_state.h"
#include "support/provider_fixture.h"
#include "support/step_runner.h"

namespace {

using framework::Value;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::ErrorSummaries;
using testsupport::RequestLines;
using testsupport::StepRunner;

// Gives each test one space, one peering in it and the configuration that accepts that peering.
// The peering exists on the platform before the provider is asked for anything, because the
// resource accepts a connection and does not create one.
class SpacePeeringTest : public testsupport::ResourceTest {
 public:
  // The base comes first, as the platform it holds is used right after. The rest is a chain:
  // AddPeering needs the space to exist, and the configuration needs the ID that AddPeering
  // returns.
  void SetUp() override {
    ResourceTest::SetUp();
    platform_.CreateSpace("sp-p");
    pcx_ = platform_.AddPeering("sp-p");
    config_ = json({{"space", "sp-p"}, {"vpc_peering_connection_id", pcx_}}).dump();
  }

  // Looks at the platform's own objects instead of the provider's state, so a destroy that merely
  // dropped the record would still be noticed.
  bool HasPeering() {
    bool found = false;
    platform_.WithState([&](fake::FakeState& s) { found = s.objects["peerings"].count(pcx_) > 0; });
    return found;
  }

  std::string pcx_;
  std::string config_;
};

TEST_F(SpacePeeringTest, AcceptWaitForActiveAndDelete) {
  // Each refresh takes the next status: the first two keep the wait going and "active" ends it,
  // which makes three GETs after the accept.
  platform_.SetPeeringStatusesAfterAccept({"pending-acceptance", "provisioning", "active"});
  StepRunner peering(host(), "stratova_space_peering_connection_accepter");
  ASSERT_TRUE(peering.Apply({.config = config_}));
  EXPECT_EQ(peering.Id(), pcx_);
  EXPECT_EQ(peering.Attr("status").AsString(), "active");
  EXPECT_EQ(peering.Attr("type").AsString(), "customer-managed");
  // The accept, then one refresh per status; create itself reads nothing more.
  const std::string path = "/spaces/sp-p/peerings/" + pcx_;
  std::vector<std::string> lines = RequestLines(platform_.Requests());
  // resize would pad a short list with empty strings, so the length is required first. Whatever
  // follows the fourth request, such as the runner's check for an empty plan, is cut off.
  ASSERT_GE(lines.size(), 4u);
  lines.resize(4);
  EXPECT_THAT(lines, ElementsAre("POST " + path + "/actions/accept", "GET " + path, "GET " + path,
                                 "GET " + path));

  // With the log emptied, the match below proves that destroy sends a single DELETE, with no
  // lookup before it and no wait after.
  platform_.ClearRequests();
  ASSERT_TRUE(peering.Destroy());
  EXPECT_THAT(RequestLines(platform_.Requests()), ElementsAre("DELETE " + path));
  EXPECT_FALSE(HasPeering());
}

// The import keeps the ID alone: the read that follows addresses the peering
// under an empty space, which the platform does not know.
TEST_F(SpacePeeringTest, ImportHoldsOnlyTheIDAndReadsUnderAnEmptySpace) {
  auto import =
      testsupport::ImportResource(host(), "stratova_space_peering_connection_accepter", pcx_);
  ASSERT_TRUE(import.ok()) << import.error().message();
  EXPECT_THAT(ErrorSummaries(import->diagnostics), IsEmpty());
  const Value* imported = &import->state;
  EXPECT_EQ(imported->GetAttr("id").AsString(), pcx_);
  for (const char* name : {"space", "vpc_peering_connection_id", "status", "type"}) {
    EXPECT_TRUE(imported->GetAttr(name).IsNull()) << name;
  }

  platform_.ClearRequests();
  auto read =
      testsupport::ReadResource(host(), "stratova_space_peering_connection_accepter", *imported);
  ASSERT_TRUE(read.ok()) << read.error().message();
  // The null space becomes an empty path segment, hence the double slash before "peerings".
  EXPECT_THAT(RequestLines(platform_.Requests()), ElementsAre("GET /spaces//peerings/" + pcx_));
  EXPECT_THAT(ErrorSummaries(read->diagnostics),
              ElementsAre("Get " + platform_.URL() + "/spaces//peerings/" + pcx_ +
                          ": Couldn't find that space."));
}

TEST_F(SpacePeeringTest, FailuresAndWhatIsRecorded) {
  const std::string url = platform_.URL() + "/spaces/sp-p/peerings/" + pcx_;
  // A status outside the pending ones: the peering stays recorded.
  platform_.SetPeeringStatusesAfterAccept({"provisioning", "failed"});
  StepRunner peering(host(), "stratova_space_peering_connection_accepter");
  // "e" only asks for some error; the exact text is compared next. changed_despite_error is set
  // since the accept had gone through before the wait failed, so the ID is kept for a later
  // destroy.
  ASSERT_TRUE(
      peering.Apply({.config = config_, .expect_error = "e", .changed_despite_error = true}));
  // Nothing follows "last error: " because the refreshes themselves succeeded; the trailing space
  // belongs to the text. The ID in parentheses is the peering's, not the space's.
  EXPECT_THAT(ErrorSummaries(peering.diagnostics()),
              ElementsAre("Error waiting for Space (" + pcx_ +
                          ") to become available: unexpected state 'failed', wanted target "
                          "'active'. last error: "));
  EXPECT_EQ(peering.Id(), pcx_);

  // Read and delete: the platform's errors unchanged.
  platform_.FailOnce("GET", "/spaces/sp-p/peerings/", 500, "internal", "Peerings are down.");
  auto read = testsupport::ReadResource(host(), "stratova_space_peering_connection_accepter",
                                        peering.state());
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_THAT(ErrorSummaries(read->diagnostics),
              ElementsAre("Get " + url + ": Peerings are down."));
  // The fault serves one request: the first destroy meets the 409 and the second, further down,
  // gets through.
  platform_.FailOnce("DELETE", "/spaces/sp-p/peerings/", 409, "conflict", "Still in use.");
  EXPECT_FALSE(peering.Destroy());
  EXPECT_THAT(ErrorSummaries(peering.diagnostics()),
              ElementsAre("Delete " + url + ": Still in use."));
  EXPECT_TRUE(HasPeering());
  // Still in state: the next destroy deletes it.
  ASSERT_TRUE(peering.Destroy());
  EXPECT_FALSE(HasPeering());
}

// ---- Peering info

class SpacePeeringInfoTest : public testsupport::ResourceTest {};

TEST_F(SpacePeeringInfoTest, ReportsTheSpacesNetworkUnderTheNameLookedUp) {
  const std::string id = platform_.CreateSpace("sp-i");
  // Name and ID reach the same space, as the "vpc_id" check shows, yet "id" in the state repeats
  // whichever of the two was asked for.
  for (const std::string& name : {std::string("sp-i"), id}) {
    SCOPED_TRACE(name);
    platform_.ClearRequests();
    Value state;
    ASSERT_TRUE(host().ReadDataSource("stratova_space_peering_info", json({{"name", name}}).dump(),
                                      &state));
    EXPECT_EQ(state.GetAttr("id").AsString(), name);
    EXPECT_THAT(RequestLines(platform_.Requests()),
                ElementsAre("GET /spaces/" + name + "/peering-info"));
    EXPECT_EQ(state.GetAttr("aws_account_id").AsString(), "8473100001");
    EXPECT_EQ(state.GetAttr("aws_region").AsString(), "us-east-1");
    // Built from the space's ID even when the lookup went by name: an ID starting with "0a1b2c3d"
    // gives "vpc-0a1b2c3d".
    EXPECT_EQ(state.GetAttr("vpc_id").AsString(), "vpc-" + id.substr(0, 8));
    EXPECT_EQ(state.GetAttr("vpc_cidr").AsString(), "10.0.0.0/16");
    EXPECT_EQ(state.GetAttr("dyno_cidr_blocks").AsStringList(),
              (std::vector<std::string>{"10.0.128.0/20", "10.0.144.0/20"}));
    EXPECT_EQ(state.GetAttr("unavailable_cidr_blocks").AsStringList(),
              std::vector<std::string>{"10.1.0.0/16"});
  }
  ASSERT_TRUE(host().ReadDataSource(
      "stratova_space_peering_info", R"({"name": "nowhere"})", nullptr,
      "Get " + platform_.URL() + "/spaces/nowhere/peering-info: Couldn't find that space."));
}

}  // namespace
