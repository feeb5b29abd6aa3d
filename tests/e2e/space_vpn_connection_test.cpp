// The VPN connection resource through the real binary (QV_LOG=TRACE, so every
// request and answer is dumped): the create body, the wait through "pending"
// and "provisioning", the composite ID, the tunnels in the platform's order,
// import, delete, every error text, and the pre-shared keys in no log line.
// The 45-minute time-out runs on a fake clock in space_waits_test.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "e2e/resource_test.h"
#include "support/fake_platform.h"
#include "support/fake_platform_state.h"
#include "support/provider_fixture.h"
#include "support/step_runner.h"

namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::ErrorSummaries;
using testsupport::RequestLines;
using testsupport::StepRunner;

constexpr char kConfig[] = R"({"space": "sp-v", "name": "office", "public_ip": "198.51.100.7",
                               "routable_cidrs": ["172.16.0.0/16"]})";

using fake::Body;

class SpaceVPNConnectionTest : public testsupport::ResourceTest {
 public:
  void SetUp() override {
    ResourceTest::SetUp();
    platform_.CreateSpace("sp-v");
  }

  // The platform's connections: ID to record.
  std::map<std::string, json> Connections() {
    std::map<std::string, json> out;
    platform_.WithState([&](fake::FakeState& s) {
      for (const auto& [id, vpn] : s.objects["vpn_connections"]) out[id] = vpn;
    });
    return out;
  }

  // Registers the pre-shared keys of every connection as secrets.
  void GuardKeys() {
    for (const auto& [id, vpn] : Connections()) {
      for (const json& tunnel : vpn["tunnels"]) provider_.AddSecret(tunnel["pre_shared_key"]);
    }
  }
};

TEST_F(SpaceVPNConnectionTest, ConnectionLivesThroughCreateImportAndDestroy) {
  StepRunner vpn(host(), "stratova_space_vpn_connection");
  ASSERT_TRUE(vpn.Apply({.config = kConfig}));
  GuardKeys();
  // The answers carrying the keys were dumped, masked; the scan at the end
  // of the test finds no key anywhere on standard error.
  EXPECT_TRUE(provider_.process().WaitForStderr(R"("pre_shared_key":"<redacted>")"));
  const auto connections = Connections();
  ASSERT_EQ(connections.size(), 1u);
  const auto& [id, record] = *connections.begin();
  EXPECT_EQ(vpn.Id(), "sp-v:" + id);

  // The create, then the wait: "pending", "provisioning", "active", whose
  // last poll the read uses; then the host's refresh.
  const std::string path = "/spaces/sp-v/vpn-connections";
  EXPECT_THAT(RequestLines(platform_.Requests()),
              ElementsAre("POST " + path, "GET " + path + "/" + id, "GET " + path + "/" + id,
                          "GET " + path + "/" + id, "GET " + path + "/" + id));
  EXPECT_EQ(Body(platform_.RequestsTo("POST", path)[0]),
            json({{"name", "office"},
                  {"public_ip", "198.51.100.7"},
                  {"routable_cidrs", {"172.16.0.0/16"}}}));

  EXPECT_EQ(vpn.Attr("space").AsString(), "sp-v");
  EXPECT_EQ(vpn.Attr("space_cidr_block").AsString(), "10.0.0.0/16");
  EXPECT_EQ(vpn.Attr("ike_version").AsInt(), 1);
  ASSERT_EQ(vpn.Attr("tunnels").Length(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // "ip", not "customer_ip" (the public IP).
    EXPECT_EQ(vpn.Attr("tunnels." + std::to_string(i) + ".ip").AsString(),
              "52.44.7." + std::to_string(i + 1));
    EXPECT_EQ(vpn.Attr("tunnels." + std::to_string(i) + ".pre_shared_key").AsString(),
              record["tunnels"][i]["pre_shared_key"]);
  }

  ASSERT_TRUE(vpn.ImportAndVerify({.id = "sp-v:" + id}));
  // An ID without a colon is taken as it is and fails at the first read.
  auto import = testsupport::ImportResource(host(), "stratova_space_vpn_connection", id);
  ASSERT_TRUE(import.ok()) << import.error().message();
  EXPECT_THAT(ErrorSummaries(import->diagnostics), IsEmpty());
  platform_.ClearRequests();
  auto read = testsupport::ReadResource(host(), "stratova_space_vpn_connection", import->state);
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_THAT(ErrorSummaries(read->diagnostics),
              ElementsAre("error: Import composite ID requires two parts separated by colon, "
                          "eg x:y"));
  EXPECT_THAT(platform_.Requests(), IsEmpty());

  platform_.ClearRequests();
  ASSERT_TRUE(vpn.Destroy());
  EXPECT_THAT(RequestLines(platform_.Requests()), ElementsAre("DELETE " + path + "/" + id));
  EXPECT_THAT(Connections(), IsEmpty());
}

// Tunnels come in the platform's order, whatever it is.
TEST_F(SpaceVPNConnectionTest, TunnelsInThePlatformsOrder) {
  StepRunner vpn(host(), "stratova_space_vpn_connection");
  ASSERT_TRUE(vpn.Apply({.config = kConfig}));
  GuardKeys();
  platform_.WithState([](fake::FakeState& s) {
    for (auto& [id, record] : s.objects["vpn_connections"]) {
      json& tunnels = record["tunnels"];
      std::swap(tunnels[0], tunnels[1]);
    }
  });
  auto read = testsupport::ReadResource(host(), "stratova_space_vpn_connection", vpn.state());
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_THAT(ErrorSummaries(read->diagnostics), IsEmpty());
  EXPECT_EQ(read->state.GetAttr("tunnels").Elements()[0].GetAttr("ip").AsString(), "52.44.7.2");
  EXPECT_EQ(read->state.GetAttr("tunnels").Elements()[1].GetAttr("ip").AsString(), "52.44.7.1");
  ASSERT_TRUE(vpn.Destroy());
}

// A connection the platform created is recorded under its ID whatever
// became of the wait, so that the host can destroy or replace it; a retry
// would otherwise create a second one and leave the first behind.
TEST_F(SpaceVPNConnectionTest, CreateFailuresAndWhatIsRecorded) {
  const std::string url = platform_.URL() + "/spaces/sp-v/vpn-connections";
  struct Case {
    const char* name;
    std::function<void()> fault;
    std::string error;  // "<id>" stands for the new connection's identifier
    bool recorded;
  };
  const Case cases[] = {
      {"the create call",
       [&] {
         platform_.FailOnce("POST", "/spaces/sp-v/vpn-connections", 422, "invalid_params",
                            "Public IP is not routable.");
       },
       "Error creating VPN: Post " + url + ": Public IP is not routable.", false},
      {"a status lookup inside the wait",
       [&] {
         platform_.FailOnce("GET", "/spaces/sp-v/vpn-connections/", 500, "internal",
                            "VPN status unavailable.");
       },
       "Error waiting for VPN to become available: Error getting VPN status: Get " + url +
           "/<id>: VPN status unavailable.",
       true},
      {"a status outside the pending ones",
       [&] {
         platform_.SetVPNConnectionStatuses({"pending", "failed"});
       },
       "Error waiting for VPN to become available: unexpected state 'failed', wanted target "
       "'active'. last error: ",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.SetVPNConnectionStatuses({"pending", "provisioning", "active"});
    c.fault();
    StepRunner vpn(host(), "stratova_space_vpn_connection");
    ASSERT_TRUE(
        vpn.Apply({.config = kConfig, .expect_error = "VPN", .changed_despite_error = c.recorded}));
    GuardKeys();
    const auto connections = Connections();
    ASSERT_EQ(connections.size(), c.recorded ? 1u : 0u);
    const std::string id = c.recorded ? connections.begin()->first : "";
    std::string error = c.error;
    if (auto at = error.find("<id>"); at != std::string::npos) error.replace(at, 4, id);
    EXPECT_THAT(ErrorSummaries(vpn.diagnostics()), ElementsAre(error));
    EXPECT_EQ(vpn.Id(), c.recorded ? "sp-v:" + id : "");
    ASSERT_TRUE(vpn.Destroy());
    EXPECT_THAT(Connections(), IsEmpty());
    platform_.ClearFaults();
  }
}

TEST_F(SpaceVPNConnectionTest, ReadAndDeleteFailures) {
  StepRunner vpn(host(), "stratova_space_vpn_connection");
  ASSERT_TRUE(vpn.Apply({.config = kConfig}));
  GuardKeys();
  const std::string url =
      platform_.URL() + "/spaces/sp-v/vpn-connections/" + vpn.Id().substr(vpn.Id().find(':') + 1);

  platform_.FailOnce("GET", "/spaces/sp-v/vpn-connections/", 500, "internal", "VPNs are down.");
  auto read = testsupport::ReadResource(host(), "stratova_space_vpn_connection", vpn.state());
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_THAT(ErrorSummaries(read->diagnostics),
              ElementsAre("Error reading VPN information: Get " + url + ": VPNs are down."));

  platform_.FailOnce("DELETE", "/spaces/sp-v/vpn-connections/", 409, "conflict", "Tunnel busy.");
  EXPECT_FALSE(vpn.Destroy());
  EXPECT_THAT(ErrorSummaries(vpn.diagnostics()),
              ElementsAre("Error deleting VPN: Delete " + url + ": Tunnel busy."));
  EXPECT_EQ(Connections().size(), 1u);
  ASSERT_TRUE(vpn.Destroy());
  EXPECT_THAT(Connections(), IsEmpty());
}

}  // namespace
