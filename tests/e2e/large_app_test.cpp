// An app far larger than gRPC's default message limit of 4 MiB, through the
// real binary: 100,000 config vars plan, apply, read back and plan empty, and
// an update of one of them plans and applies as an update.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "e2e/resource_test.h"
#include "support/host_harness.h"
#include "support/step_runner.h"

namespace {

using testsupport::StepRunner;

constexpr int kVars = 100000;

// The app's configuration with kVars config vars; the one at `changed` has
// the value `changed_value`.
std::string LargeAppConfig(int changed, const std::string& changed_value) {
  std::string vars;
  char entry[96];
  for (int i = 0; i < kVars; ++i) {
    if (i == changed) {
      std::snprintf(entry, sizeof entry, "%s\"VAR_%06d\": \"%s\"", i ? ", " : "", i,
                    changed_value.c_str());
    } else {
      std::snprintf(entry, sizeof entry, "%s\"VAR_%06d\": \"value-%06d\"", i ? ", " : "", i, i);
    }
    vars += entry;
  }
  return R"({"name": "large-app", "region": "eu", "config_vars": {)" + vars + "}}";
}

class LargeAppTest : public testsupport::ResourceTest {};

TEST_F(LargeAppTest, OneHundredThousandConfigVarsApplyReadAndPlanEmpty) {
  StepRunner app(host(), "stratova_app");
  ASSERT_TRUE(app.Apply({.config = LargeAppConfig(-1, "")}));
  EXPECT_EQ(app.Attr("config_vars").AsStringMap().size(), static_cast<size_t>(kVars));
  EXPECT_EQ(app.Attr("all_config_vars").AsStringMap().at("VAR_054321"), "value-054321");

  ASSERT_TRUE(app.Apply({.config = LargeAppConfig(54321, "changed"), .expect_replace = false}));
  EXPECT_EQ(app.Attr("all_config_vars").AsStringMap().at("VAR_054321"), "changed");
  EXPECT_EQ(app.Attr("all_config_vars").AsStringMap().size(), static_cast<size_t>(kVars));
}

}  // namespace
