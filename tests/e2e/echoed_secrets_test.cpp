// Secrets the platform quotes back in an error answer never reach the log: the
// plug-in runs at QV_LOG=TRACE, so every answer is dumped, and the fixture's
// scan at the end of the test looks for every sensitive value the host sent
// (and the API key and header values) in everything the plug-in wrote. The
// answers quote the values inside JSON strings (escaped) or in HTML (raw and
// entity-escaped), where masking by member name cannot see them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "e2e/resource_test.h"
#include "support/fake_platform.h"
#include "support/step_runner.h"

namespace {

using nlohmann::json;
using testsupport::Step;
using testsupport::StepRunner;

constexpr char kPrivateKey[] =
    "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANechoedKEYq1w2e3r4\n-----END PRIVATE KEY-----\n";
constexpr char kWebhookSecret[] = "whsec-echoed-7f3a9c";
constexpr char kConfigVarValue[] = "db-pass-<&>-echoed";

std::string JsonError(const std::string& message) {
  return json({{"id", "invalid_params"}, {"message", message}}).dump();
}

class EchoedSecretsTest : public testsupport::ResourceTest {
 public:
  void SetUp() override {
    options_.headers["X-Tenant-Token"] = "tenant-token-echoed-1";
    platform_.CreateApp("echo-app");
    ResourceTest::SetUp();
  }
};

TEST_F(EchoedSecretsTest, AnErrorAnswerQuotingASecretIsDumpedMasked) {
  struct Case {
    const char* name;
    std::string type;
    json config;
    fake::Fault fault;
    std::string error;  // a part of the apply's error
  };
  const Case cases[] = {
      {"a certificate refused with its private key quoted",
       "stratova_cert",
       {{"app", "echo-app"}, {"certificate_chain", "chain"}, {"private_key", kPrivateKey}},
       {.method = "POST",
        .path_prefix = "/apps/echo-app/ssl-endpoints",
        .reply = {.status = 422,
                  .body = JsonError(std::string("key does not match: ") + kPrivateKey)}},
       "key does not match"},
      {"a webhook refused with its secret quoted",
       "stratova_app_webhook",
       {{"app_id", "echo-app"},
        {"level", "notify"},
        {"url", "https://hooks.example.com/in"},
        {"include", {"api:release"}},
        {"secret", kWebhookSecret}},
       {.method = "POST",
        .path_prefix = "/apps/echo-app/webhooks",
        .reply = {.status = 422,
                  .body = JsonError(std::string("secret ") + kWebhookSecret + " is too weak")}},
       "is too weak"},
      {"an app create failing with an HTML page that quotes a config var value",
       "stratova_app",
       {{"name", "echoed-app"},
        {"region", "us"},
        {"sensitive_config_vars", {{"DB_PASS", kConfigVarValue}}}},
       {.method = "POST",
        .path_prefix = "/apps",
        .reply = {.status = 500,
                  .body = std::string("<html><body><p>DB_PASS=") + kConfigVarValue +
                          " and escaped DB_PASS=db-pass-&lt;&amp;&gt;-echoed</p>"
                          "<p>header tenant-token-echoed-1</p></body></html>",
                  .content_type = "text/html"}},
       "500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.AddFault(c.fault);
    StepRunner runner(host(), c.type);
    EXPECT_TRUE(runner.Apply(Step::Config(c.config.dump()).ExpectingError(c.error)));
    platform_.ClearFaults();
  }
  // What the test looks for must have been answered, so the scan can fail.
  const std::string log = provider_.process().Stderr();
  EXPECT_NE(log.find("key does not match: <redacted>"), std::string::npos);
  EXPECT_NE(log.find("secret <redacted> is too weak"), std::string::npos);
  EXPECT_NE(log.find("DB_PASS=<redacted> and escaped DB_PASS=<redacted>"), std::string::npos);
  EXPECT_NE(log.find("header <redacted>"), std::string::npos);
}

}  // namespace
