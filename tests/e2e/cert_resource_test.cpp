// The SSL certificate resource through the real binary: the create and update
// bodies, what read records (and leaves alone), the import that leaves the key
// for the next apply, the failures with their texts, and that the private key
// never reaches a log line (the plug-in runs at QV_LOG=TRACE, so every request
// is dumped). The step runner checks on every Apply that a plan right after
// it is empty.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "e2e/resource_test.h"
#include "support/fake_platform.h"
#include "support/fake_platform_state.h"
#include "support/provider_fixture.h"
#include "support/step_runner.h"

namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using testsupport::ErrorSummaries;
using testsupport::ImportStep;
using testsupport::RequestLines;
using testsupport::Step;
using testsupport::StepRunner;

// PEM-shaped texts; the secret scan looks for each line of a key as well as
// the whole (a dump escapes the line feeds around them).
constexpr char kChain1[] = "-----BEGIN CERTIFICATE-----\nMIIchainONE\n-----END CERTIFICATE-----\n";
constexpr char kChain2[] = "-----BEGIN CERTIFICATE-----\nMIIchainTWO\n-----END CERTIFICATE-----\n";
constexpr char kKeyLine1[] = "MIIEvQIBADANkeyONEsecretQ1w2e3r4";
constexpr char kKeyLine2[] = "MIIEvQIBADANkeyTWOsecretZ9x8c7v6";

std::string Key(const char* line) {
  return std::string("-----BEGIN PRIVATE KEY-----\n") + line + "\n-----END PRIVATE KEY-----\n";
}

std::string CertConfig(const std::string& app, const std::string& chain, const std::string& key) {
  return json({{"app", app}, {"certificate_chain", chain}, {"private_key", key}}).dump();
}

using fake::Body;

class CertResourceTest : public testsupport::ResourceTest {
 public:
  void SetUp() override {
    platform_.CreateApp("cert-app");
    provider_.AddSecret(Key(kKeyLine1));
    provider_.AddSecret(Key(kKeyLine2));
    ResourceTest::SetUp();
  }
  // The endpoint as the platform holds it, the key included.
  json Endpoint(const std::string& id) { return fake::StoredObject(platform_, "ssl-endpoints", id); }
  std::string EndpointURL(const std::string& id) {
    return platform_.URL() + "/apps/cert-app/ssl-endpoints/" + id;
  }

};

TEST_F(CertResourceTest, CertLivesThroughCreateUpdateImportAndDestroy) {
  StepRunner cert(host(), "stratova_cert");
  platform_.ClearRequests();
  ASSERT_TRUE(cert.Apply(Step::Config(CertConfig("cert-app", kChain1, Key(kKeyLine1)))));

  // Create reads the endpoint back; the host's refresh reads it again.
  const std::string id = cert.Id();
  EXPECT_THAT(RequestLines(platform_.Requests()),
              ElementsAre("POST /apps/cert-app/ssl-endpoints",
                          "GET /apps/cert-app/ssl-endpoints/" + id,
                          "GET /apps/cert-app/ssl-endpoints/" + id));
  EXPECT_EQ(Body(platform_.Requests()[0]), json({{"certificate_chain", kChain1},
                                                 {"private_key", Key(kKeyLine1)},
                                                 {"preprocess", true}}));
  const json endpoint = Endpoint(id);
  EXPECT_EQ(cert.Attr("name").AsString(), endpoint["name"]);
  EXPECT_EQ(cert.Attr("cname").AsString(), endpoint["cname"]);
  EXPECT_EQ(cert.Attr("certificate_chain").AsString(), kChain1);
  EXPECT_EQ(cert.Attr("private_key").AsString(), Key(kKeyLine1));

  // Whatever changed, the update carries the configured chain and key.
  struct Change {
    const char* name;
    std::string chain, key;
  };
  const Change changes[] = {
      {"the chain alone", kChain2, Key(kKeyLine1)},
      {"the key alone", kChain2, Key(kKeyLine2)},
      {"both", kChain1, Key(kKeyLine1)},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    platform_.ClearRequests();
    ASSERT_TRUE(cert.Apply(
        Step::Config(CertConfig("cert-app", c.chain, c.key)).ExpectingReplace(false)));
    const auto patches = platform_.RequestsTo("PATCH", "/apps/cert-app/ssl-endpoints/" + id);
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(Body(patches[0]), json({{"certificate_chain", c.chain},
                                      {"private_key", c.key},
                                      {"preprocess", true},
                                      {"rollback", false}}));
    EXPECT_EQ(Endpoint(id)["private_key"], c.key);
    EXPECT_EQ(cert.Id(), id);
  }

  // Import by name and by identifier: the platform cannot give the key back.
  for (const std::string& key : {endpoint["name"].get<std::string>(), id}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(cert.ImportAndVerify(ImportStep::Id("cert-app:" + key).Ignoring({"private_key"})));
    EXPECT_EQ(cert.imported().GetAttr("id").AsString(), id);
    EXPECT_EQ(cert.imported().GetAttr("private_key").AsString(), "");
  }
  // So the next apply over the imported state sends the configured key.
  cert.AdoptImported();
  platform_.ClearRequests();
  ASSERT_TRUE(cert.Apply(
      Step::Config(CertConfig("cert-app", kChain1, Key(kKeyLine2))).ExpectingReplace(false)));
  const auto patches = platform_.RequestsTo("PATCH", "/apps/cert-app/ssl-endpoints/" + id);
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(Body(patches[0]), json({{"certificate_chain", kChain1},
                                    {"private_key", Key(kKeyLine2)},
                                    {"preprocess", true},
                                    {"rollback", false}}));
  EXPECT_EQ(cert.Attr("private_key").AsString(), Key(kKeyLine2));

  platform_.ClearRequests();
  ASSERT_TRUE(cert.Destroy());
  EXPECT_THAT(RequestLines(platform_.Requests()),
              ElementsAre("DELETE /apps/cert-app/ssl-endpoints/" + id));
  EXPECT_TRUE(Endpoint(id).is_null());
}

// The debug lines show the app and the options, never the key.
TEST_F(CertResourceTest, DebugLinesLeaveTheKeyOut) {
  StepRunner cert(host(), "stratova_cert");
  ASSERT_TRUE(cert.Apply(Step::Config(CertConfig("cert-app", kChain1, Key(kKeyLine1)))));
  EXPECT_TRUE(provider_.process().WaitForStderr(
      "[DEBUG] SSL Certificate create configuration: \"cert-app\", "
      "{CertificateChain:\"-----BEGIN CERTIFICATE-----\\nMIIchainONE\\n-----END "
      "CERTIFICATE-----\\n\" Preprocess:true}\n"));
  ASSERT_TRUE(cert.Apply(Step::Config(CertConfig("cert-app", kChain1, Key(kKeyLine2)))));
  EXPECT_TRUE(provider_.process().WaitForStderr(
      "[DEBUG] SSL Certificate update configuration: \"cert-app\", "
      "{CertificateChain:\"-----BEGIN CERTIFICATE-----\\nMIIchainONE\\n-----END "
      "CERTIFICATE-----\\n\" Preprocess:true Rollback:false}\n"));
  EXPECT_TRUE(provider_.process().WaitForStderr("[INFO] SSL Certificate ID: " + cert.Id() + "\n"));
  ASSERT_TRUE(cert.Destroy());
  EXPECT_TRUE(provider_.process().WaitForStderr("[INFO] Deleting SSL Cert: "));
}

// Read takes the platform's chain and leaves the key as it is.
TEST_F(CertResourceTest, ReadOverwritesTheChainAndNeverTouchesTheKey) {
  StepRunner cert(host(), "stratova_cert");
  const std::string config = CertConfig("cert-app", kChain1, Key(kKeyLine1));
  ASSERT_TRUE(cert.Apply(Step::Config(config)));
  const std::string id = cert.Id();
  platform_.WithState([&](fake::FakeState& s) {
    s.objects["ssl-endpoints"][id]["certificate_chain"] = kChain2;
    s.objects["ssl-endpoints"][id]["private_key"] = Key(kKeyLine2);
  });
  auto read = testsupport::ReadResource(host(), "stratova_cert", cert.state());
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_TRUE(read->diagnostics.empty());
  EXPECT_EQ(read->state.GetAttr("certificate_chain").AsString(), kChain2);
  EXPECT_EQ(read->state.GetAttr("private_key").AsString(), Key(kKeyLine1));

  // The next run puts the configured chain back, with the configured key.
  platform_.ClearRequests();
  ASSERT_TRUE(cert.Apply(Step::Config(config).ExpectingReplace(false)));
  const auto patches = platform_.RequestsTo("PATCH", "/apps/cert-app/ssl-endpoints/" + id);
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(Body(patches[0]), json({{"certificate_chain", kChain1},
                                    {"private_key", Key(kKeyLine1)},
                                    {"preprocess", true},
                                    {"rollback", false}}));
  EXPECT_EQ(Endpoint(id)["private_key"], Key(kKeyLine1));
  ASSERT_TRUE(cert.Destroy());
}

TEST_F(CertResourceTest, CreateFailureRecordsNothing) {
  StepRunner cert(host(), "stratova_cert");
  const Step step = Step::Config(CertConfig("no-app", kChain1, Key(kKeyLine1)));
  ASSERT_TRUE(cert.Apply(step.ExpectingError("Error creating SSL endpoint")));
  EXPECT_THAT(ErrorSummaries(cert.diagnostics()),
              ElementsAre("Error creating SSL endpoint: Post " + platform_.URL() +
                          "/apps/no-app/ssl-endpoints: Couldn't find that app."));
  EXPECT_TRUE(cert.state().IsNull());

  platform_.CreateApp("no-app");
  ASSERT_TRUE(cert.Apply(step));
  ASSERT_TRUE(cert.Destroy());
}

TEST_F(CertResourceTest, UpdateFailureIsReported) {
  StepRunner cert(host(), "stratova_cert");
  ASSERT_TRUE(cert.Apply(Step::Config(CertConfig("cert-app", kChain1, Key(kKeyLine1)))));
  const std::string id = cert.Id();
  platform_.FailOnce("PATCH", "/apps/cert-app/ssl-endpoints/", 422, "invalid_params",
                     "Certificate and key do not match.");
  const Step changed = Step::Config(CertConfig("cert-app", kChain2, Key(kKeyLine2)));
  ASSERT_TRUE(cert.Apply(changed.ExpectingError("Error updating SSL endpoint")));
  EXPECT_THAT(ErrorSummaries(cert.diagnostics()),
              ElementsAre("Error updating SSL endpoint: Patch " + EndpointURL(id) +
                          ": Certificate and key do not match."));
  EXPECT_EQ(Endpoint(id)["certificate_chain"], kChain1);

  // The change that failed is planned again and goes through.
  platform_.ClearRequests();
  ASSERT_TRUE(cert.Apply(changed.ExpectingReplace(false)));
  EXPECT_EQ(platform_.RequestsTo("PATCH", "/apps/cert-app/ssl-endpoints/" + id).size(), 1u);
  EXPECT_EQ(Endpoint(id)["certificate_chain"], kChain2);
  EXPECT_EQ(Endpoint(id)["private_key"], Key(kKeyLine2));
  ASSERT_TRUE(cert.Destroy());
}

TEST_F(CertResourceTest, DeleteFailureIsReportedAndTheEndpointStays) {
  StepRunner cert(host(), "stratova_cert");
  ASSERT_TRUE(cert.Apply(Step::Config(CertConfig("cert-app", kChain1, Key(kKeyLine1)))));
  const std::string id = cert.Id();
  platform_.FailOnce("DELETE", "/apps/cert-app/ssl-endpoints/", 422, "invalid_params",
                     "Endpoint is in use.");
  EXPECT_FALSE(cert.Destroy());
  EXPECT_THAT(ErrorSummaries(cert.diagnostics()),
              ElementsAre("Error deleting SSL Cert: Delete " + EndpointURL(id) +
                          ": Endpoint is in use."));
  EXPECT_FALSE(Endpoint(id).is_null());
}

TEST_F(CertResourceTest, ReadFailures) {
  StepRunner cert(host(), "stratova_cert");
  ASSERT_TRUE(cert.Apply(Step::Config(CertConfig("cert-app", kChain1, Key(kKeyLine1)))));
  const std::string id = cert.Id();

  platform_.FailOnce("GET", "/apps/cert-app/ssl-endpoints/", 503, "unavailable",
                     "Service unavailable.");
  auto read = testsupport::ReadResource(host(), "stratova_cert", cert.state());
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_THAT(ErrorSummaries(read->diagnostics),
              ElementsAre("Error retrieving SSL Cert: Get " + EndpointURL(id) +
                          ": Service unavailable."));

  // Deleted elsewhere: every refresh fails, and nothing drops it from state.
  platform_.WithState([&](fake::FakeState& s) { s.objects["ssl-endpoints"].erase(id); });
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    read = testsupport::ReadResource(host(), "stratova_cert", cert.state());
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_THAT(ErrorSummaries(read->diagnostics),
                ElementsAre("Error retrieving SSL Cert: Get " + EndpointURL(id) +
                            ": Couldn't find that SSL endpoint."));
  }
}

TEST_F(CertResourceTest, ImportFailures) {
  StepRunner cert(host(), "stratova_cert");
  struct Case {
    std::string id;
    std::string error;
  };
  const Case cases[] = {
      {"cert-app", "error: Import composite ID requires two parts separated by colon, eg x:y"},
      {"cert-app:nope", "Get " + EndpointURL("nope") + ": Couldn't find that SSL endpoint."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(cert.ImportAndVerify(ImportStep::Id(c.id).ExpectingError(c.error)));
    EXPECT_THAT(ErrorSummaries(cert.diagnostics()), ElementsAre(c.error));
  }
}

}  // namespace
