// Platform answers that go wrong on the wire, through the real binary: each
// fault fails the call that meets it with a diagnostic naming the request
// (where the failure comes from sending onwards), the plug-in keeps serving,
// and the next call succeeds. Credentials never follow a redirect to another
// host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "e2e/resource_test.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/fake_platform.h"
#include "support/provider_fixture.h"
#include "support/step_runner.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ErrorSummaries;
using testsupport::Step;
using testsupport::StepRunner;

constexpr char kAppPath[] = "/apps/existing-app";

// A second host that records what reaches it and answers 200 "{}".
class OtherHost {
 public:
  OtherHost()
      : server_("127.0.0.1", 0, [this](const fake::ServerRequest& req, fake::ServerResponse& res) {
          base::MutexLock lock(mu_);
          requests_.push_back(req);
          res.headers.emplace_back("Content-Type", "application/json");
          res.body = "{}";
        }) {}
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  std::vector<fake::ServerRequest> Requests() const {
    base::MutexLock lock(mu_);
    return requests_;
  }

 private:
  mutable base::Mutex mu_;
  std::vector<fake::ServerRequest> requests_ QV_GUARDED_BY(mu_);
  fake::HttpServer server_;
};

class PlatformFaultsTest : public testsupport::ResourceTest {
 public:
  void SetUp() override {
    platform_.CreateApp("existing-app");
    ResourceTest::SetUp();
  }

  // The app data source's read of the existing app: the diagnostics'
  // summaries (empty when it succeeded).
  std::vector<std::string> ReadExistingApp() {
    const bool ok = host().ReadDataSource("stratova_app", R"({"name": "existing-app"})");
    std::vector<std::string> errors = ErrorSummaries(host().diagnostics());
    if (!ok && errors.empty()) errors.push_back("the read failed without an error diagnostic");
    return errors;
  }

  fake::Fault OnTheApp() const {
    fake::Fault f;
    f.method = "GET";
    f.path_prefix = kAppPath;  // the app record, not its buildpacks and config vars
    f.exact_path = true;
    return f;
  }
};

TEST_F(PlatformFaultsTest, EachFaultNamesTheRequestAndTheNextCallSucceeds) {
  OtherHost other;
  const std::string get = "Get " + platform_.URL() + kAppPath + ": ";
  // The data source's error: the client's, wrapped by the read.
  const auto retrieving = [](const std::string& text) {
    return "Error retrieving app: 1 error occurred:\n\t* " + text + "\n\n";
  };
  struct Case {
    const char* name;
    std::function<fake::Fault(fake::Fault)> fault;
    std::string error;    // empty: the call succeeds
    bool prefix = false;  // the error begins with `error` (the rest counts bytes)
  };
  const std::vector<Case> cases = {
      {"slow: the client sets no deadline of its own, so the answer arrives",
       [](fake::Fault f) {
         f.own_answer = true;
         f.delay = 1500ms;
         return f;
       },
       ""},
      {"reset mid-body",
       [](fake::Fault f) {
         f.own_answer = true;
         f.cut_body_at = 12;
         return f;
       },
       "Error retrieving app: 1 error occurred:\n\t* " + get + "transfer closed with ", true},
      // A successful answer's decoding failure is the decoder's own error:
      // the read names what it was doing.
      {"truncated JSON",
       [](fake::Fault f) {
         f.reply.body = R"({"id": "01234567-89ab-cdef-0123-456789abcdef", "name": "exis)";
         return f;
       },
       retrieving("cannot decode answer: [json.exception.parse_error.101] parse error at line 1, "
                  "column 61: syntax error while parsing value - invalid string: missing closing "
                  "quote; last read: '\"exis'")},
      {"not JSON",
       [](fake::Fault f) {
         f.reply.content_type = "text/html";
         f.reply.body = "<html><body>Maintenance</body></html>";
         return f;
       },
       retrieving("cannot decode answer: [json.exception.parse_error.101] parse error at line 1, "
                  "column 1: syntax error while parsing value - invalid literal; last read: '<'")},
      {"the wrong content type over a JSON body: the body decides",
       [](fake::Fault f) {
         f.reply.content_type = "text/plain";
         f.reply.body = R"({"id": "01234567-89ab-cdef-0123-456789abcdef", "name": "existing-app"})";
         return f;
       },
       ""},
      {"5xx with HTML",
       [](fake::Fault f) {
         f.reply.status = 502;
         f.reply.content_type = "text/html";
         f.reply.body = "<html><body><h1>502 Bad Gateway</h1></body></html>";
         return f;
       },
       retrieving(get + "encountered an error : 502 Bad Gateway")},
      {"redirect to another host",
       [&other](fake::Fault f) {
         f.reply.status = 302;
         f.reply.reason = "Found";
         f.reply.headers = {{"Location", other.URL() + kAppPath}};
         f.reply.body = "";
         return f;
       },
       retrieving(get + "encountered an error : 302 Found")},
      {"missing fields the read does not need",
       [](fake::Fault f) {
         f.own_answer = true;
         f.drop_members = {"region", "stack", "space", "organization", "team", "acm"};
         return f;
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.AddFault(c.fault(OnTheApp()));
    const std::vector<std::string> errors = ReadExistingApp();
    if (c.error.empty()) {
      EXPECT_THAT(errors, ::testing::IsEmpty());
    } else if (c.prefix) {
      EXPECT_THAT(errors, ::testing::ElementsAre(::testing::StartsWith(c.error)));
    } else {
      EXPECT_THAT(errors, ::testing::ElementsAre(c.error));
    }
    platform_.ClearFaults();
    EXPECT_THAT(ReadExistingApp(), ::testing::IsEmpty()) << "the next call";
  }
  // The API client follows no redirect, so the credentials stay with the platform.
  EXPECT_THAT(other.Requests(), ::testing::IsEmpty());
}

// A create whose platform object got an ID stays recorded when a later step
// of the same apply meets a wire fault, so the next apply continues from it.
TEST_F(PlatformFaultsTest, ACreateThatGotAnIDStaysRecordedWhenALaterStepFails) {
  platform_.CreateApp("addon-home");
  const std::string url = platform_.URL();
  struct Case {
    const char* name;
    std::string type;
    std::string config;
    std::function<void(fake::FakePlatform&)> fault;
    std::string error;  // contained in the apply's error
    // The platform carried the failing step out (its answer was lost), or
    // the object is complete, so the next plan may be empty.
    bool changed = false;
  };
  const std::vector<Case> cases = {
      {"the config vars' answer is lost", "stratova_app",
       R"({"name": "rec-vars", "region": "us", "config_vars": {"A": "1"}})",
       [](fake::FakePlatform& p) { p.DropAnswerOnce("PATCH", "/apps/rec-vars/config-vars"); },
       "Patch " + url + "/apps/rec-vars/config-vars: the connection closed before any answer",
       true},
      {"the buildpacks' answer is a 500 page", "stratova_app",
       R"({"name": "rec-packs", "region": "us", "buildpacks": ["ruby"]})",
       [](fake::FakePlatform& p) { p.FailHtml(500, 1, "/apps/rec-packs/buildpack-installations"); },
       "Put " + url + "/apps/rec-packs/buildpack-installations: "},
      {"the add-on's wait meets a 503 page", "stratova_addon",
       R"({"app": "addon-home", "plan": "svc"})",
       [](fake::FakePlatform& p) { p.FailHtml(503, 1, "/apps/addon-home/addons/"); },
       "Get " + url + "/apps/addon-home/addons/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.fault(platform_);
    StepRunner runner(host(), c.type);
    Step failing = Step::Config(c.config).ExpectingError(c.error);
    failing.changed_despite_error = c.changed;
    EXPECT_TRUE(runner.Apply(failing));
    EXPECT_FALSE(runner.Id().empty()) << "the created object is not recorded";
    platform_.ClearFaults();
    EXPECT_TRUE(runner.Apply(Step::Config(c.config)));
    EXPECT_TRUE(runner.Destroy());
  }
}

class RateLimitTest : public testsupport::FakeClockResourceTest {};

// A storm of 429 answers is waited out with the back-off (on the fake clock),
// and the call then succeeds.
TEST_F(RateLimitTest, AStormOf429AnswersIsWaitedOut) {
  platform_.CreateApp("existing-app");
  platform_.Fail429(8, kAppPath);
  EXPECT_TRUE(host().ReadDataSource("stratova_app", R"({"name": "existing-app"})"));
  // The app, its buildpacks and its config vars are asked for at once, so
  // the storm falls on any of them: each is answered in the end.
  for (const char* path : {"", "/buildpack-installations", "/config-vars"}) {
    EXPECT_GE(platform_.RequestsTo("GET", kAppPath + std::string(path)).size(), 1u) << path;
  }
  EXPECT_EQ(platform_.Requests().size(), 3u + 8u);
  EXPECT_EQ(clock().Sleeps().size(), 8u);
}

}  // namespace
