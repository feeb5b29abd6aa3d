// The inbound ruleset resource through the real binary: the rules it writes,
// the ID following the platform's current ruleset, the reset on delete, the
// CIDR rule of `source` with its exact messages, and every error text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/resource_test.h"
#include "support/fake_platform.h"
#include "support/fake_platform_state.h"
#include "support/provider_fixture.h"
#include "support/step_runner.h"

namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testsupport::ErrorSummaries;
using testsupport::RequestLines;
using testsupport::StepRunner;

using fake::Body;

// Runs the inbound ruleset resource against a fake platform that holds one space, made anew for
// each test. A StepRunner applies and destroys configurations, and the tests then compare three
// views: the requests the platform received, the ruleset it now holds, and the state or error
// texts the provider gave back. Requests pile up in the platform's log, so a test that wants to
// see those of one step clears the log just before it. Failures are planted with FailOnce ahead of
// the step meant to meet them.
class SpaceInboundRulesetTest : public testsupport::ResourceTest {
 public:
  void SetUp() override {
    ResourceTest::SetUp();
    space_id_ = platform_.CreateSpace("sp-r");
  }

  // Takes a copy out of the fake's own state, so a test can hold what the provider sent or stored
  // against what the platform really has, without asking the provider.
  json CurrentRuleset() {
    json out;
    platform_.WithState(
        [&](fake::FakeState& s) { out = s.objects["inbound_rulesets"][space_id_]; });
    return out;
  }

  std::string space_id_;
};

TEST_F(SpaceInboundRulesetTest, RulesetLivesThroughCreateUpdateAndDestroy) {
  StepRunner ruleset(host(), "stratova_space_inbound_ruleset");
  ASSERT_TRUE(ruleset.Apply({.config = R"({"space": "sp-r", "rule": [
      {"action": "allow", "source": "10.0.0.0/8"},
      {"action": "deny", "source": "0.0.0.0/0"}]})"}));
  const std::string path = "/spaces/sp-r/inbound-ruleset";
  // Creation is a single write followed by reads, with nothing asked of the platform before the
  // write.
  EXPECT_THAT(RequestLines(platform_.Requests()),
              ElementsAre("PUT " + path, "GET " + path, "GET " + path));
  const json written = Body(platform_.RequestsTo("PUT", path)[0]);
  // Only the number of rules is fixed, not which comes first; the next check then asks that the
  // platform holds exactly what was sent.
  ASSERT_EQ(written["rules"].size(), 2u);
  EXPECT_EQ(CurrentRuleset()["rules"], written["rules"]);
  EXPECT_EQ(ruleset.Id(), CurrentRuleset()["id"]);
  EXPECT_EQ(ruleset.Attr("space").AsString(), "sp-r");
  EXPECT_EQ(ruleset.Attr("rule").Length(), 2u);

  // A changed rule is written in place, and the ID moves to the new ruleset.
  const std::string first_id = ruleset.Id();
  // Without this, index 0 below would pick the PUT of the creation instead of that of the update.
  platform_.ClearRequests();
  ASSERT_TRUE(ruleset.Apply({.config = R"({"space": "sp-r", "rule": [
      {"action": "allow", "source": "192.168.0.0/16"}]})",
                             .expect_replace = false}));
  // The extra pair of braces matters: two pairs of strings become one object, and the level around
  // it makes that object the single element of the rules array.
  EXPECT_EQ(Body(platform_.RequestsTo("PUT", path)[0]),
            json({{"rules", {{{"action", "allow"}, {"source", "192.168.0.0/16"}}}}}));
  EXPECT_NE(ruleset.Id(), first_id);
  EXPECT_EQ(ruleset.Id(), CurrentRuleset()["id"]);

  // Delete opens the space to every source.
  platform_.ClearRequests();
  ASSERT_TRUE(ruleset.Destroy());
  EXPECT_THAT(RequestLines(platform_.Requests()), ElementsAre("PUT " + path));
  EXPECT_EQ(Body(platform_.Requests()[0]),
            json({{"rules", {{{"action", "allow"}, {"source", "0.0.0.0/0"}}}}}));
}

// Whatever ruleset the platform reports as current at a read is the ID, also
// one written by someone else; a space given by identifier keeps it.
TEST_F(SpaceInboundRulesetTest, TheIDFollowsTheCurrentRuleset) {
  StepRunner ruleset(host(), "stratova_space_inbound_ruleset");
  ASSERT_TRUE(ruleset.Apply(
      {.config =
           json({{"space", space_id_}, {"rule", {{{"action", "allow"}, {"source", "10.0.0.0/8"}}}}})
               .dump()}));
  EXPECT_EQ(ruleset.Attr("space").AsString(), space_id_);
  // Changes the ID behind the provider's back and leaves the rules alone. The read below must
  // therefore report the new ID without an error and the same rules as before.
  platform_.WithState([&](fake::FakeState& s) {
    s.objects["inbound_rulesets"][space_id_]["id"] = "ruleset-from-elsewhere";
  });
  auto read = testsupport::ReadResource(host(), "stratova_space_inbound_ruleset", ruleset.state());
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_THAT(ErrorSummaries(read->diagnostics), IsEmpty());
  EXPECT_EQ(read->state.GetAttr("id").AsString(), "ruleset-from-elsewhere");
  EXPECT_EQ(read->state.GetAttr("rule"), ruleset.Attr("rule"));
  ASSERT_TRUE(ruleset.Destroy());
}

TEST_F(SpaceInboundRulesetTest, PlatformErrorsNameTheSpace) {
  const std::string url = platform_.URL() + "/spaces/sp-r/inbound-ruleset";
  const std::string config =
      R"({"space": "sp-r", "rule": [{"action": "allow", "source": "10.0.0.0/8"}]})";
  StepRunner ruleset(host(), "stratova_space_inbound_ruleset");
  platform_.FailOnce("PUT", "/spaces/sp-r/inbound-ruleset", 422, "invalid_params",
                     "Too many rules.");
  // The expected error "e" is a loose condition that lets the step pass; the exact text is held by
  // the check that follows.
  ASSERT_TRUE(ruleset.Apply({.config = config, .expect_error = "e"}));
  EXPECT_THAT(ErrorSummaries(ruleset.diagnostics()),
              ElementsAre("Error creating inbound ruleset for space (sp-r): Put " + url +
                          ": Too many rules."));
  EXPECT_EQ(ruleset.Id(), "");

  // The planted failure is used up by one request, so the same configuration now goes through, on
  // the same runner.
  ASSERT_TRUE(ruleset.Apply({.config = config}));
  // The read's failure carries the write's words.
  platform_.FailOnce("GET", "/spaces/sp-r/inbound-ruleset", 500, "internal", "Rulesets are down.");
  auto read = testsupport::ReadResource(host(), "stratova_space_inbound_ruleset", ruleset.state());
  // The call to the provider itself succeeds; the platform's failure travels inside the response,
  // as a diagnostic.
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_THAT(ErrorSummaries(read->diagnostics),
              ElementsAre("Error creating inbound ruleset for space (sp-r): Get " + url +
                          ": Rulesets are down."));

  platform_.FailOnce("PUT", "/spaces/sp-r/inbound-ruleset", 403, "forbidden", "Not a space admin.");
  EXPECT_FALSE(ruleset.Destroy());
  EXPECT_THAT(ErrorSummaries(ruleset.diagnostics()),
              ElementsAre("Error resetting inbound ruleset for space (sp-r): Put " + url +
                          ": Not a space admin."));
  // The failed attempt has not lost the resource: the runner can destroy it again, and this time
  // the PUT is answered.
  ASSERT_TRUE(ruleset.Destroy());
}

// `source` must be a canonical IPv4-sized network: rejected at validation,
// before any call.
TEST_F(SpaceInboundRulesetTest, SourceMustBeACanonicalNetworkOfUpTo32Bits) {
  struct Case {
    const char* source;
    std::vector<std::string> errors;  // none: accepted
  };
  const Case cases[] = {
      {"0.0.0.0/0", {}},
      {"203.0.113.7/32", {}},
      {"10.1.2.3/8",
       {"expected rule.0.source to contain a valid network Value, expected 10.0.0.0/8, got "
        "10.1.2.3/8"}},
      {"10.0.0.0/33",
       {"expected rule.0.source to contain a valid Value, got: 10.0.0.0/33 with err: invalid "
        "CIDR address: 10.0.0.0/33"}},
      {"2001:db8::/64",
       {"expected \"rule.0.source\" to contain a network Value with between 0 and 32 significant "
        "bits, got: 64"}},
      {"2001:db8::1/64",
       {"expected rule.0.source to contain a valid network Value, expected 2001:db8::/64, got "
        "2001:db8::1/64",
        "expected \"rule.0.source\" to contain a network Value with between 0 and 32 significant "
        "bits, got: 64"}},
      {"10.0.0.1",
       {"expected rule.0.source to contain a valid Value, got: 10.0.0.1 with err: "
        "invalid CIDR address: 10.0.0.1"}},
      {"anywhere",
       {"expected rule.0.source to contain a valid Value, got: anywhere with err: "
        "invalid CIDR address: anywhere"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // The accepted cases send requests, so the log is emptied before each case; otherwise a
    // refused one could not show that it sent none.
    platform_.ClearRequests();
    StepRunner ruleset(host(), "stratova_space_inbound_ruleset");
    const std::string config =
        json({{"space", "sp-r"}, {"rule", {{{"action", "allow"}, {"source", c.source}}}}}).dump();
    if (c.errors.empty()) {
      ASSERT_TRUE(ruleset.Apply({.config = config}));
      ASSERT_TRUE(ruleset.Destroy());
      continue;
    }
    ASSERT_TRUE(ruleset.Apply({.config = config, .expect_error = "expected"}));
    EXPECT_THAT(ErrorSummaries(ruleset.diagnostics()), ElementsAreArray(c.errors));
    EXPECT_THAT(platform_.Requests(), IsEmpty());
  }
}

// No rule block at all is a required block left out.
TEST_F(SpaceInboundRulesetTest, AtLeastOneRule) {
  StepRunner ruleset(host(), "stratova_space_inbound_ruleset");
  ASSERT_TRUE(
      ruleset.Apply({.config = R"({"space": "sp-r", "rule": []})", .expect_error = "rule"}));
  EXPECT_THAT(ErrorSummaries(ruleset.diagnostics()),
              ElementsAre("\"rule\": required field is not set"));
  // The missing rule is found before the provider turns to the platform.
  EXPECT_THAT(platform_.Requests(), IsEmpty());
}

}  // namespace
