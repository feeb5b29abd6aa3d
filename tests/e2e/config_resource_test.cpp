// The config resource through the real binary: it lives in the host's state
// only, so no step may reach the platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "support/fake_platform.h"
#include "support/provider_fixture.h"
#include "e2e/resource_test.h"
#include "support/step_runner.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::ErrorSummaries;
using testsupport::StepRunner;

// Drives the stratova_config resource through a running provider joined to a fake platform, and
// fails any test during which that platform received a request. Each test hands configurations to
// a StepRunner, which carries the state from one step to the next, so the order of the steps
// matters. Secret values are registered with the provider before a configuration uses them. The
// request log is emptied after the base set-up and read before the base tear-down, so requests
// made by either of those do not count.
class ConfigResourceTest : public testsupport::ResourceTest {
 public:
  void SetUp() override {
    ResourceTest::SetUp();
    platform_.ClearRequests();
  }
  void TearDown() override {
    EXPECT_TRUE(platform_.Requests().empty()) << "the config resource called the platform";
    ResourceTest::TearDown();
  }

  static int64_t UnixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

TEST_F(ConfigResourceTest, KeepsBothMapsUnderATimeIDAndDeletesOnlyFromState) {
  provider_.AddSecret("s3cret-config-1");
  provider_.AddSecret("s3cret-config-2");
  StepRunner config(provider_.host(), "stratova_config");
  // The clock is read on both sides of the apply, so the check still holds when the second ticks
  // over during it.
  const int64_t before = UnixNow();
  ASSERT_TRUE(config.Apply({.config = R"({"vars": {"A": "1", "B": "2"},
                                          "sensitive_vars": {"TOKEN": "s3cret-config-1"}})"}));
  const int64_t after = UnixNow();
  const std::string id = config.Id();
  ASSERT_EQ(id.rfind("config-", 0), 0u) << id;
  // Skips the seven characters of "config-": "config-1700000000" gives 1700000000. The prefix
  // check above has to be fatal, because stoll throws on text that is no number.
  const int64_t seconds = std::stoll(id.substr(7));
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
  EXPECT_EQ(config.Attr("vars").AsStringMap(),
            (std::map<std::string, std::string>{{"A", "1"}, {"B", "2"}}));
  EXPECT_TRUE(provider_.process().WaitForStderr("[DEBUG] vars: map[A:1 B:2]\n"));

  // Dropping B and changing TOKEN is an update in place. The ID must therefore stay the same, even
  // if this apply runs in a later second than the first.
  ASSERT_TRUE(config.Apply({.config = R"({"vars": {"A": "1"},
                                          "sensitive_vars": {"TOKEN": "s3cret-config-2"}})",
                            .expect_replace = false}));
  EXPECT_EQ(config.Id(), id);
  EXPECT_EQ(config.Attr("sensitive_vars").AsStringMap(),
            (std::map<std::string, std::string>{{"TOKEN", "s3cret-config-2"}}));

  ASSERT_TRUE(config.Destroy());
  EXPECT_TRUE(provider_.process().WaitForStderr(
      "[INFO] There is no DELETE for config resource since no data is stored in "
      "Stratova. Resource will be removed from state.\n"));
}

// At update only a changed map takes part in the check.
TEST_F(ConfigResourceTest, DuplicateNamesAreRefusedAtCreateAndAtUpdateOfBothMaps) {
  provider_.AddSecrets({{"A", "s3cret-a"}, {"B", "s3cret-b"}});
  StepRunner refused(provider_.host(), "stratova_config");
  ASSERT_TRUE(refused.Apply({.config = R"({"vars": {"A": "1", "B": "2"},
                                           "sensitive_vars": {"B": "s3cret-b", "A": "s3cret-a"}})",
                             .expect_error = "Detected duplicate config vars"}));
  // The names are reported as [A B] although sensitive_vars writes B first.
  EXPECT_THAT(ErrorSummaries(refused.diagnostics()),
              ElementsAre("[ERROR] Detected duplicate config vars: [A B]"));
  // A refused create must leave no state behind, or the next plan would treat the resource as
  // existing.
  EXPECT_TRUE(refused.state().IsNull());

  StepRunner config(provider_.host(), "stratova_config");
  ASSERT_TRUE(
      config.Apply({.config = R"({"vars": {"A": "1"}, "sensitive_vars": {"B": "s3cret-b"}})"}));
  // vars changes, sensitive_vars does not: the shared B goes unreported.
  ASSERT_TRUE(config.Apply(
      {.config = R"({"vars": {"A": "1", "B": "2"}, "sensitive_vars": {"B": "s3cret-b"}})"}));
  // Both change: reported, and the state keeps the values it had, so the next
  // run meets the refused configuration again (the step runner plans it).
  ASSERT_TRUE(config.Apply(
      {.config = R"({"vars": {"A": "3", "B": "2"}, "sensitive_vars": {"A": "s3cret-a"}})",
       .expect_error = "[ERROR] Detected duplicate config vars: [A]"}));
  // Neither map may be half updated: vars keeps A at 1, not the refused 3, and sensitive_vars
  // keeps B.
  EXPECT_EQ(config.Attr("vars").AsStringMap(),
            (std::map<std::string, std::string>{{"A", "1"}, {"B", "2"}}));
  EXPECT_EQ(config.Attr("sensitive_vars").AsStringMap(),
            (std::map<std::string, std::string>{{"B", "s3cret-b"}}));
  ASSERT_TRUE(config.Destroy());
}

TEST_F(ConfigResourceTest, ImportIsRefused) {
  StepRunner config(provider_.host(), "stratova_config");
  ASSERT_TRUE(
      config.ImportAndVerify({.id = "config-1700000000", .expect_error = "it is not possible"}));
  // The step above matches a fragment of the message; this pins the whole text and that it is the
  // one error.
  EXPECT_THAT(ErrorSummaries(config.diagnostics()),
              ElementsAre("it is not possible to import stratova_config since there are no remote "
                          "resources associated with stratova_config"));
}

}  // namespace
