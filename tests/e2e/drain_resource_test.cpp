// The log drain resource through the real binary: the create that waits for
// the app's log channel, what it records, the failures with their texts, and
// the import by app and drain key. The step runner checks on every Apply that
// a plan right after it is empty.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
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

// The JSON library does the quoting, so a URL or name with special characters still gives a valid
// configuration.
std::string DrainConfig(const std::string& app, const std::string& url) {
  return json({{"app", app}, {"url", url}}).dump();
}

using fake::Body;

class DrainResourceTest : public testsupport::ResourceTest {
 public:
  // The app is there before the base set-up runs, so a test can create a drain on it straight
  // away.
  void SetUp() override {
    platform_.CreateApp("drain-app");
    ResourceTest::SetUp();
  }
  // Looks the drain up in the fake platform's own store, not through the provider. The tests take
  // a null result to mean that the platform no longer has the drain.
  json Drain(const std::string& id) { return fake::StoredObject(platform_, "log-drains", id); }
  std::string DrainsURL() { return platform_.URL() + "/apps/drain-app/log-drains"; }

};

TEST_F(DrainResourceTest, DrainLivesThroughCreateReplaceImportAndDestroy) {
  StepRunner drain(host(), "stratova_drain");
  // Drops whatever the set-up sent, so that the exact request list below holds only what the apply
  // causes.
  platform_.ClearRequests();
  ASSERT_TRUE(
      drain.Apply(Step::Config(DrainConfig("drain-app", "https://logs.example.com/one"))));

  // The answer of the create is recorded as it is: the one GET is the host's
  // refresh after the apply.
  const std::string id = drain.Id();
  EXPECT_THAT(RequestLines(platform_.Requests()),
              ElementsAre("POST /apps/drain-app/log-drains", "GET /apps/drain-app/log-drains/" + id));
  // The app travels in the path alone; the body holds nothing but the URL.
  EXPECT_EQ(Body(platform_.Requests()[0]), json({{"url", "https://logs.example.com/one"}}));
  const json platform_drain = Drain(id);
  ASSERT_FALSE(platform_drain.is_null());
  EXPECT_EQ(drain.Attr("token").AsString(), platform_drain["token"]);
  EXPECT_EQ(drain.Attr("url").AsString(), "https://logs.example.com/one");

  for (const std::string& key : {id, std::string("https://logs.example.com/one")}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(drain.ImportAndVerify(ImportStep::Id("drain-app:" + key)));
    EXPECT_EQ(drain.imported().GetAttr("id").AsString(), id);
  }

  platform_.ClearRequests();
  ASSERT_TRUE(drain.Apply(
      Step::Config(DrainConfig("drain-app", "https://logs.example.com/two")).ExpectingReplace()));
  // The first GET refreshes the old drain before the plan. The DELETE then comes before the POST,
  // and the last GET reads the new drain: after the apply drain.Id() already gives the new ID,
  // while id still holds the old one.
  EXPECT_THAT(RequestLines(platform_.Requests()),
              ElementsAre("GET /apps/drain-app/log-drains/" + id,
                          "DELETE /apps/drain-app/log-drains/" + id,
                          "POST /apps/drain-app/log-drains",
                          "GET /apps/drain-app/log-drains/" + drain.Id()));
  EXPECT_TRUE(Drain(id).is_null());

  // The replacement gave the resource a new ID, so it is read again here; id names the drain that
  // is already gone.
  const std::string second = drain.Id();
  platform_.ClearRequests();
  ASSERT_TRUE(drain.Destroy());
  EXPECT_THAT(RequestLines(platform_.Requests()),
              ElementsAre("DELETE /apps/drain-app/log-drains/" + second));
  EXPECT_TRUE(Drain(second).is_null());
}

// The platform refuses the first attempts until the app has its log
// channel; the create keeps trying (at about 0, 0.5 and 1.5 s) and the host
// sees no error.
TEST_F(DrainResourceTest, CreateWaitsForTheAppsLogChannel) {
  // Two refusals make three POSTs, with waits of 0.5 s and 1 s between them, which gives the 1.5 s
  // checked below.
  platform_.SetDrainLogChannelPendingAttempts(2);
  StepRunner drain(host(), "stratova_drain");
  platform_.ClearRequests();
  // The binary waits in real time, so the test measures with a real clock. Only a lower bound is
  // checked, since a slow machine may take longer.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(drain.Apply(Step::Config(DrainConfig("drain-app", "https://logs.example.com/x"))));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_TRUE(drain.diagnostics().empty());
  EXPECT_EQ(platform_.RequestsTo("POST", "/apps/drain-app/log-drains").size(), 3u);
  EXPECT_FALSE(Drain(drain.Id()).is_null());
  ASSERT_TRUE(drain.Destroy());
}

// Only the exact log-channel text is retried; anything else ends the create
// at the first answer, with the platform's error unchanged.
TEST_F(DrainResourceTest, OtherCreateErrorsEndAtOnce) {
  struct Case {
    const char* name;
    std::string message;
  };
  // The second message differs from the retried text only in its letter case, so a comparison that
  // ignores case would retry it and fail the count of one POST.
  const Case cases[] = {
      {"another refusal", "Url is invalid."},
      {"the log-channel text in other letter case",
       "app hasn't yet been assigned a log channel. please try again momentarily."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.ClearRequests();
    // The failure applies to one request only, which lets the second Apply of the same step
    // succeed.
    platform_.FailOnce("POST", "/apps/drain-app/log-drains", 422, "invalid_params", c.message);
    StepRunner drain(host(), "stratova_drain");
    const Step step = Step::Config(DrainConfig("drain-app", "https://logs.example.com/x"));
    ASSERT_TRUE(drain.Apply(step.ExpectingError(c.message)));
    EXPECT_THAT(ErrorSummaries(drain.diagnostics()),
                ElementsAre("Post " + DrainsURL() + ": " + c.message));
    EXPECT_EQ(platform_.RequestsTo("POST", "/apps/drain-app/log-drains").size(), 1u);
    // A refused create must leave no state behind, otherwise the next run would not plan a create.
    EXPECT_TRUE(drain.state().IsNull());

    // The next run plans the create again, and it goes through.
    ASSERT_TRUE(drain.Apply(step));
    EXPECT_FALSE(Drain(drain.Id()).is_null());
    ASSERT_TRUE(drain.Destroy());
  }
}

TEST_F(DrainResourceTest, ReadRecordsThePlatformsValuesAndReportsFailures) {
  StepRunner drain(host(), "stratova_drain");
  ASSERT_TRUE(drain.Apply(Step::Config(DrainConfig("drain-app", "https://logs.example.com/r"))));
  const std::string id = drain.Id();
  const std::string url = DrainsURL() + "/" + id;

  // Changes the stored drain behind the provider's back. The new URL differs only by the explicit
  // ":443", and the read must record it as the platform writes it, without shortening it.
  platform_.WithState([&](fake::FakeState& s) {
    s.objects["log-drains"][id]["url"] = "https://logs.example.com:443/r";
    s.objects["log-drains"][id]["token"] = "d.rotated";
  });
  auto read = testsupport::ReadResource(host(), "stratova_drain", drain.state());
  // ok() speaks for the call itself. What the provider reports about the read is in the
  // diagnostics, so both are checked.
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_TRUE(read->diagnostics.empty());
  EXPECT_EQ(read->state.GetAttr("url").AsString(), "https://logs.example.com:443/r");
  EXPECT_EQ(read->state.GetAttr("token").AsString(), "d.rotated");

  // Deleted elsewhere: every refresh fails, and nothing drops it from state.
  platform_.WithState([&](fake::FakeState& s) { s.objects["log-drains"].erase(id); });
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    read = testsupport::ReadResource(host(), "stratova_drain", drain.state());
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_THAT(ErrorSummaries(read->diagnostics),
                ElementsAre("Error retrieving drain: Get " + url + ": Couldn't find that log drain."));
  }
}

TEST_F(DrainResourceTest, DeleteFailureIsReportedAndTheDrainStays) {
  StepRunner drain(host(), "stratova_drain");
  ASSERT_TRUE(drain.Apply(Step::Config(DrainConfig("drain-app", "https://logs.example.com/d"))));
  const std::string id = drain.Id();
  // The path stops before the drain's ID, and the DELETE that carries the ID is still the request
  // that fails.
  platform_.FailOnce("DELETE", "/apps/drain-app/log-drains/", 422, "invalid_params",
                     "Drain is managed by an add-on.");
  EXPECT_FALSE(drain.Destroy());
  EXPECT_THAT(ErrorSummaries(drain.diagnostics()),
              ElementsAre("Error deleting drain: Delete " + DrainsURL() + "/" + id +
                          ": Drain is managed by an add-on."));
  // The drain must still exist after the refused delete, so the error matches what the platform
  // holds.
  EXPECT_FALSE(Drain(id).is_null());
}

TEST_F(DrainResourceTest, ImportFailures) {
  StepRunner drain(host(), "stratova_drain");
  struct Case {
    std::string id;
    std::string error;
  };
  // The first ID has no colon and fails at the split, with a text that names no URL. The second
  // splits well and fails at the platform's GET, so its text carries the URL.
  const Case cases[] = {
      {"drain-app", "error: Import composite ID requires two parts separated by colon, eg x:y"},
      {"drain-app:nope", "Get " + DrainsURL() + "/nope: Couldn't find that log drain."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // With an expected error, a true result means that the import failed as foreseen; the next
    // check then pins the whole text and that it is the only error.
    ASSERT_TRUE(drain.ImportAndVerify(ImportStep::Id(c.id).ExpectingError(c.error)));
    EXPECT_THAT(ErrorSummaries(drain.diagnostics()), ElementsAre(c.error));
  }
}

// A destination that carries a user, a password and a token. The HTTP dumps
// are off (QV_LOG=INFO), so the secret scan at the end covers every line of
// the operations themselves.
class DrainCredentialsTest : public DrainResourceTest {
 public:
  DrainCredentialsTest() { options_.env["QV_LOG"] = "INFO"; }
  void SetUp() override {
    DrainResourceTest::SetUp();
    for (const char* secret : {"drain-user-4d7f", "drain-password-5c1e", "drain-token-9b2a"}) {
      provider_.AddSecret(secret);
    }
  }
};

TEST_F(DrainCredentialsTest, TheDestinationsCredentialsAreMaskedInLogsAndErrors) {
  const std::string url =
      "syslog+tls://drain-user-4d7f:drain-password-5c1e@logs.example.com:6514"
      "?token=drain-token-9b2a";
  StepRunner drain(host(), "stratova_drain");
  ASSERT_TRUE(drain.Apply(Step::Config(DrainConfig("drain-app", url))));
  EXPECT_TRUE(provider_.process().WaitForStderr(
      "[DEBUG] Drain create configuration: \"drain-app\", "
      "\"syslog+tls://xxxxx@logs.example.com:6514?token=xxxxx\""));
  ASSERT_TRUE(drain.ImportAndVerify(ImportStep::Id("drain-app:" + url)));

  // A lookup by a URL that names no drain quotes it, masked, in its path.
  const std::string other =
      "syslog+tls://drain-user-4d7f:drain-password-5c1e@elsewhere.example?token=drain-token-9b2a";
  const std::string error = "Get " + DrainsURL() +
                            "/syslog+tls:%2F%2Fxxxxx@elsewhere.example%3Ftoken=xxxxx: Couldn't "
                            "find that log drain.";
  ASSERT_TRUE(drain.ImportAndVerify(ImportStep::Id("drain-app:" + other).ExpectingError(error)));
  EXPECT_THAT(ErrorSummaries(drain.diagnostics()), ElementsAre(error));
  ASSERT_TRUE(drain.Destroy());
}

}  // namespace
