// The platform client through the real binary: what the platform and the host
// see when the wire misbehaves or the platform's answers are out of bounds.
#include <gtest/gtest.h>

#include <string>

#include "support/fake_platform.h"
#include "support/provider_fixture.h"
#include "support/step_runner.h"

namespace {

using testsupport::Step;
using testsupport::StepRunner;

class PlatformClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_.CreateApp("existing-app");
    ASSERT_TRUE(provider_.Start(platform_));
  }
  void TearDown() override { EXPECT_TRUE(provider_.StopAndScanForSecrets()); }

  ::testing::AssertionResult ReadExistingApp(const std::string& expect_error = "") {
    return provider_.host().ReadDataSource("stratova_app", R"({"name": "existing-app"})",
                                           nullptr, expect_error);
  }

  fake::FakePlatform platform_;
  testsupport::ConfiguredProvider provider_;
};

TEST_F(PlatformClientTest, ACreateWhoseReusedConnectionDiesIsNotSentAgain) {
  // The read leaves its connection open, and the create's POST reuses it.
  ASSERT_TRUE(ReadExistingApp());
  platform_.DropAnswerOnce("POST", "/apps");
  StepRunner app(provider_.host(), "stratova_app");
  EXPECT_TRUE(app.Apply(Step::Config(R"({"name": "new-app", "region": "us"})")
                            .ExpectingError("Post " + platform_.URL() +
                                            "/apps: the connection closed before any answer; "
                                            "the POST is not sent again, as the platform may "
                                            "have carried it out")));
  EXPECT_EQ(platform_.RequestsTo("POST", "/apps").size(), 1u);
}

TEST_F(PlatformClientTest, AnAnswerLargerThanSixtyFourMiBIsRefused) {
  fake::Fault big;
  big.method = "GET";
  big.path_prefix = "/apps/existing-app";
  big.exact_path = true;
  big.reply.body = std::string((size_t{64} << 20) + 1, ' ');
  platform_.AddFault(big);
  EXPECT_TRUE(ReadExistingApp("Get " + platform_.URL() +
                              "/apps/existing-app: the answer is larger than 64 MiB, the most "
                              "the client accepts"));
}

TEST_F(PlatformClientTest, AnAnswerNestedDeeperThanSixtyFourLevelsIsRefused) {
  // Deep enough to overflow the stack of any recursive walk of the answer.
  fake::Fault deep;
  deep.method = "GET";
  deep.path_prefix = "/apps/existing-app";
  deep.exact_path = true;
  deep.reply.body = std::string(100000, '[') + std::string(100000, ']');
  platform_.AddFault(deep);
  EXPECT_TRUE(ReadExistingApp("cannot decode answer: value nested deeper than 64 levels"));
}

}  // namespace
