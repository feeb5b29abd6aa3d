// The whole client chain (Service, authenticating transport, retrying
// transport, libcurl) against the fake platform on 127.0.0.1.
#include "apiclient/stratova.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "apiclient/curl_transport.h"
#include "apiclient/round_trip_with_retry_backoff.h"
#include "apiclient/transport.h"
#include "support/fake_clock.h"
#include "support/fake_log.h"
#include "support/fake_platform.h"
#include "support/fake_platform_state.h"

namespace apiclient {
namespace {

// The production chain with a fake clock under the back-off.
struct Client {
  // Requests pass from the Service to Transport, then to the retry layer, then to libcurl.
  // Credentials and headers are therefore set once, above the retries. The concrete Transport
  // stays reachable next to the Service, so a test can still switch on Debug or set
  // AdditionalHeaders after construction, and the next call picks that up.
  explicit Client(const fake::FakePlatform& platform, std::string user = "user@example.com",
                  std::string password = "api-key-1234")
      : transport(std::make_shared<Transport>()) {
    transport->Username = std::move(user);
    transport->Password = std::move(password);
    transport->UserAgent = "stratova/v5 (linux; amd64) quorvane-provider-stratova/2.2.2";
    transport->Next = std::make_shared<RoundTripWithRetryBackoff>(NewCurlTransport(), clock, random);
    service = std::make_unique<Service>(transport);
    service->URL = platform.URL();
  }

  testsupport::FakeClock clock;
  testsupport::FixedRandom random{0.5};
  std::shared_ptr<Transport> transport;
  std::unique_ptr<Service> service;
};

// One 429 leads to one wait and a second attempt that succeeds, so the caller sees only the
// success. The wait is spent on the fake clock, which lets the test run without a real 30 second
// pause.
TEST(Service, RateLimitedOnceThenServed) {
  fake::FakePlatform platform;
  Client client(platform);
  fake::LogCapture log;
  platform.Fail429(1, "/apps");

  auto app = client.service->AppCreate({.Name = "my-app", .Region = "eu"});
  ASSERT_TRUE(app.ok()) << app.error().message();
  EXPECT_EQ(app->Name, "my-app");

  EXPECT_EQ(log.Lines(), std::vector<std::string>{"Will retry Stratova API request in 30s, "
                                                  "because Stratova API rate limited: 429 Too "
                                                  "Many Requests"});
  EXPECT_EQ(client.clock.Sleeps(), std::vector<base::Duration>{std::chrono::seconds(30)});
  auto sent = platform.RequestsTo("POST", "/apps");
  ASSERT_EQ(sent.size(), 2u);
  // Both attempts must carry the full body, which shows that it can be read again from its start
  // for the retry. The length is that of the text: {"name":"my-app","region":"eu"} has 31
  // characters.
  for (const auto& r : sent) {
    EXPECT_EQ(r.body, R"({"name":"my-app","region":"eu"})");
    EXPECT_EQ(r.Header("Content-Length"), "31");
  }
  // The id belongs to the call and not to the attempt: it is not blank, and the retry repeats it.
  // Making it below the retry layer would give each attempt its own.
  EXPECT_FALSE(sent[0].Header("Request-Id").empty());
  EXPECT_EQ(sent[0].Header("Request-Id"), sent[1].Header("Request-Id"));
}

// The caller gets both views of one failure: a message that starts with the request's method and
// URL, and, through As, the typed platform Error underneath, with its id, status and bare message.
// Wrapping must keep that inner error reachable.
TEST(Service, NotFoundIsReachableAsThePlatformError) {
  fake::FakePlatform platform;
  Client client(platform);
  auto app = client.service->AppInfo("nope");
  ASSERT_FALSE(app.ok());
  EXPECT_EQ(app.error().message(), "Get " + platform.URL() + "/apps/nope: Couldn't find that app.");
  const Error* e = app.error().As<Error>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->ID, "not_found");
  EXPECT_EQ(e->StatusCode, 404);
  EXPECT_EQ(e->Message, "Couldn't find that app.");
}

// An HTML page holds no platform error record to decode, so the message falls back to the status
// line and As<Error>() gives null. Code that looks for an Error has to allow for this, even when
// the server did answer.
TEST(Service, ServerErrorWithHtmlBody) {
  fake::FakePlatform platform;
  Client client(platform);
  platform.CreateApp("my-app");
  platform.FailHtml(500, 1);
  auto vars = client.service->ConfigVarUpdate("my-app", {{"A", "1"}});
  ASSERT_FALSE(vars.ok());
  EXPECT_EQ(vars.error().message(), "Patch " + platform.URL() +
                                        "/apps/my-app/config-vars: encountered an error : 500 "
                                        "Internal Server Error");
  EXPECT_EQ(vars.error().As<Error>(), nullptr);
}

// AdditionalHeaders replace a header the client would set itself, here the Accept value with the
// versioned media type, and add those it would not, here X-Trace. Headers they do not name, such
// as User-Agent, keep their usual value.
TEST(Service, ConfiguredHeadersWin) {
  fake::FakePlatform platform;
  Client client(platform);
  auto extra = std::make_shared<Header>();
  extra->Set("Accept", "application/json");
  extra->Set("X-Trace", "on");
  client.transport->AdditionalHeaders = extra;
  ASSERT_TRUE(client.service->AccountInfo().ok());
  const auto sent = platform.Requests().at(0);
  EXPECT_EQ(sent.Header("Accept"), "application/json");
  EXPECT_EQ(sent.Header("X-Trace"), "on");
  EXPECT_EQ(sent.Header("User-Agent"), "stratova/v5 (linux; amd64) quorvane-provider-stratova/2.2.2");
}

// Having no user name is not the same as having no credentials. With a password alone the header
// is still sent, and only a client with neither leaves it out.
TEST(Service, EmptyUserNameWithPasswordStillAuthenticates) {
  fake::FakePlatform platform;
  platform.RequireBasicAuth("", "key");
  Client client(platform, "", "key");
  ASSERT_TRUE(client.service->AccountInfo().ok());
  // Basic authentication encodes user name, colon and password in Base64, so the text behind this
  // value is ":key".
  EXPECT_EQ(platform.Requests().at(0).Header("Authorization"), "Basic OmtleQ==");

  // This second client talks to the same platform, so its request is the one at index 1 in the
  // record. The credentials required above still apply, hence the 401.
  Client nobody(platform, "", "");
  auto account = nobody.service->AccountInfo();
  ASSERT_FALSE(account.ok());
  EXPECT_EQ(account.error().As<Error>()->StatusCode, 401);
  EXPECT_FALSE(platform.Requests().at(1).HasHeader("Authorization"));
}

// A warning in the answer goes to the log and does not turn the call into a failure. The exact
// comparison also proves that a successful call logs nothing else while Debug is off.
TEST(Service, WarningHeaderIsLoggedAndTheCallSucceeds) {
  fake::FakePlatform platform;
  Client client(platform);
  platform.SetWarning("This API version is deprecated.");
  fake::LogCapture log;
  ASSERT_TRUE(client.service->AccountInfo().ok());
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"This API version is deprecated."});
}

// With Debug on, a call logs one line for the request and one for the answer. Config var names
// stay readable in both, while their values and the Authorization header are replaced by a marker.
TEST(Service, DebugDumpsHideCredentialsAndConfigVarValues) {
  fake::FakePlatform platform;
  Client client(platform, "user@example.com", "api-key-1234");
  client.transport->Debug = true;
  platform.CreateApp("my-app");
  fake::LogCapture log;
  ASSERT_TRUE(client.service->ConfigVarUpdate("my-app", {{"DB_PASSWORD", "s3cr3t-value"}}).ok());
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  // Calling rfind with position 0 can match only at the very start, so a result of 0 means "starts
  // with". The rest of the line is left open because it holds the headers.
  EXPECT_EQ(lines[0].rfind("HTTP request: PATCH /apps/my-app/config-vars HTTP/1.1 | ", 0), 0u);
  EXPECT_NE(lines[0].find("Authorization: <redacted>"), std::string::npos);
  EXPECT_NE(lines[0].find(R"(body: {"DB_PASSWORD":"<redacted>"})"), std::string::npos);
  EXPECT_EQ(lines[1].rfind("HTTP response: HTTP/1.1 200 OK | ", 0), 0u);
  EXPECT_NE(lines[1].find(R"(body: {"DB_PASSWORD":"<redacted>"})"), std::string::npos);
  // Both lines are searched for the raw config value, the raw password and the encoded form that
  // Basic authentication puts in the header. Checking for the marker alone would miss a second
  // copy elsewhere in the line.
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("s3cr3t-value"), std::string::npos) << line;
    EXPECT_EQ(line.find("api-key-1234"), std::string::npos) << line;
    EXPECT_EQ(line.find("dXNlckBleGFtcGxlLmNvbTphcGkta2V5LTEyMzQ="), std::string::npos) << line;
  }
}

// Each name holds something with a meaning of its own in a URL: a slash splits segments, a
// question mark starts the query, a hash starts the fragment, a percent sign starts an escape, and
// two dots step up to the parent. Escaping turns "a/b" into a%2Fb, so it remains one segment.
TEST(Service, IdentifiersStayInsideTheirSegment) {
  fake::FakePlatform platform;
  Client client(platform);
  struct Case {
    std::string name, path;
  } cases[] = {
      {"a/b", "/apps/a%2Fb/config-vars"},
      {"a?b", "/apps/a%3Fb/config-vars"},
      {"a#b", "/apps/a%23b/config-vars"},
      {"50%", "/apps/50%25/config-vars"},
      {"..", "/apps/%2E%2E/config-vars"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform.CreateApp(c.name);
    // The app stores its own name as a value. Reading that value back proves that the platform
    // decoded the path to the same app, beyond the path merely looking right.
    platform.SetConfigVar(c.name, "WHO", c.name);
    // One platform serves all the rows, so the record is emptied to make the count of 1 and index
    // 0 below refer to this row's call.
    platform.ClearRequests();
    auto vars = client.service->ConfigVarInfoForApp(c.name);
    ASSERT_TRUE(vars.ok()) << vars.error().message();
    EXPECT_EQ(vars->at("WHO"), c.name);
    ASSERT_EQ(platform.Requests().size(), 1u);
    EXPECT_EQ(platform.Requests()[0].target, c.path);
  }
}

// One Service is called from 16 threads at once, 25 times each, which makes 400 calls. The request
// count has to match exactly: a lower one would mean a lost call, a higher one a repeated call.
TEST(Service, ManyThreadsShareTheConnectionPool) {
  fake::FakePlatform platform;
  Client client(platform);
  platform.CreateApp("my-app");
  constexpr int kThreads = 16;
  constexpr int kCalls = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The threads use the client and the counter by reference, so they must end before either goes
    // out of scope. They only count failures, and the assertions are left to the main thread.
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) {
        auto app = client.service->AppInfo("my-app");
        if (!app.ok() || app->Name != "my-app") ++failures;
      }
    });
  }
  // Joining comes before the checks so that the counts are final. Destroying a std::thread that is
  // still joinable would also end the whole program.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(platform.Requests().size(), static_cast<size_t>(kThreads * kCalls));
}

// Each row makes one call and compares the request as the platform received it. The lambdas reduce
// the different result types to a base::Error, which tests as false when the call succeeded.
TEST(Service, EachCallOnTheWire) {
  struct Case {
    std::string name;
    std::function<base::Error(const Service&)> call;
    std::string method, target, body, range;
  } cases[] = {
      {"AppCreate leaves unset members out",
       [](const Service& s) { return s.AppCreate({.Name = "new-app", .Stack = "stratova-24"}).error(); },
       "POST", "/apps", R"({"name":"new-app","stack":"stratova-24"})", ""},
      {"AppInfo", [](const Service& s) { return s.AppInfo("my-app").error(); }, "GET",
       "/apps/my-app", "", ""},
      {"AppUpdate with nothing set sends an empty object",
       [](const Service& s) { return s.AppUpdate("my-app", {}).error(); }, "PATCH", "/apps/my-app",
       "{}", ""},
      {"AppUpdate",
       [](const Service& s) {
         // Designated initialisers have to follow the order in which the members are declared, so
         // BuildStack stands before Name. The expected JSON lists its members in the same order.
         return s.AppUpdate("my-app", {.BuildStack = "stratova-24", .Name = "renamed"}).error();
       },
       "PATCH", "/apps/my-app", R"({"build_stack":"stratova-24","name":"renamed"})", ""},
      {"AppDelete", [](const Service& s) { return s.AppDelete("my-app").error(); }, "DELETE",
       "/apps/my-app", "", ""},
      {"AppEnableACM", [](const Service& s) { return s.AppEnableACM("my-app").error(); }, "POST",
       "/apps/my-app/acm", "", ""},
      {"AppDisableACM", [](const Service& s) { return s.AppDisableACM("my-app").error(); },
       "DELETE", "/apps/my-app/acm", "", ""},
      {"TeamAppCreate",
       [](const Service& s) {
         // Members set to false do appear in the body, because set to false differs from not set.
         // A test for truth in the encoder would drop "locked" and "personal" here.
         return s.TeamAppCreate({.Locked = false, .Name = "team-app", .Personal = false,
                                 .Region = "eu", .Team = "acme"})
             .error();
       },
       "POST", "/teams/apps",
       R"({"locked":false,"name":"team-app","personal":false,"region":"eu","team":"acme"})", ""},
      {"TeamAppInfo", [](const Service& s) { return s.TeamAppInfo("my-app").error(); }, "GET",
       "/teams/apps/my-app", "", ""},
      {"TeamInfo", [](const Service& s) { return s.TeamInfo("acme").error(); }, "GET",
       "/teams/acme", "", ""},
      {"AccountInfo", [](const Service& s) { return s.AccountInfo().error(); }, "GET", "/account",
       "", ""},
      {"ConfigVarInfoForApp", [](const Service& s) { return s.ConfigVarInfoForApp("my-app").error(); },
       "GET", "/apps/my-app/config-vars", "", ""},
      {"ConfigVarUpdate sends removals as null",
       [](const Service& s) {
         // A variable without a value is sent as null, which asks the platform to remove it.
         // Leaving B out of the body would not express a removal.
         return s.ConfigVarUpdate("my-app", {{"A", "1"}, {"B", std::nullopt}}).error();
       },
       "PATCH", "/apps/my-app/config-vars", R"({"A":"1","B":null})", ""},
      {"ConfigVarUpdate with nothing sends an empty object",
       [](const Service& s) { return s.ConfigVarUpdate("my-app", {}).error(); }, "PATCH",
       "/apps/my-app/config-vars", "{}", ""},
      {"BuildpackInstallationList",
       [](const Service& s) { return s.BuildpackInstallationList("my-app").error(); }, "GET",
       "/apps/my-app/buildpack-installations", "", ""},
      {"BuildpackInstallationUpdate",
       [](const Service& s) {
         return s.BuildpackInstallationUpdate("my-app", {.Updates = {{"stratova/ruby"}, {"https://x/b.tgz"}}})
             .error();
       },
       "PUT", "/apps/my-app/buildpack-installations",
       R"({"updates":[{"buildpack":"stratova/ruby"},{"buildpack":"https://x/b.tgz"}]})", ""},
      {"BuildpackInstallationUpdate with no buildpacks",
       [](const Service& s) { return s.BuildpackInstallationUpdate("my-app", {}).error(); }, "PUT",
       "/apps/my-app/buildpack-installations", R"({"updates":[]})", ""},
      {"ReleaseList with the newest-release range",
       [](const Service& s) {
         // The range is passed by pointer and lives on the lambda's stack, which is enough because
         // the call has finished when the lambda returns. Its three fields become the single
         // header value "version ..; max=1,order=desc".
         ListRange range{.Field = "version", .Max = 1, .Descending = true};
         return s.ReleaseList("my-app", &range).error();
       },
       "GET", "/apps/my-app/releases", "", "version ..; max=1,order=desc"},
      {"ReleaseInfo", [](const Service& s) { return s.ReleaseInfo("my-app", "1").error(); }, "GET",
       "/apps/my-app/releases/1", "", ""},
      {"ReleaseCreate",
       [](const Service& s) { return s.ReleaseCreate("my-app", {.Slug = "slug-id"}).error(); },
       "POST", "/apps/my-app/releases", R"({"slug":"slug-id"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row gets a new platform and client, since some calls rename or delete the app that
    // other rows need. It also keeps the record down to the one request under test.
    fake::FakePlatform platform;
    platform.CreateApp("my-app");
    platform.WithState([](fake::FakeState& s) { s.EnsureTeam("acme"); });
    Client client(platform);
    base::Error err = c.call(*client.service);
    ASSERT_FALSE(err) << err.message();
    const auto sent = platform.Requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, c.method);
    EXPECT_EQ(sent[0].target, c.target);
    EXPECT_EQ(sent[0].body, c.body);
    // Content-Type goes with a body. The text "{}" counts as one, so an AppUpdate with nothing set
    // still declares JSON, while a GET or a POST without a body does not.
    EXPECT_EQ(sent[0].Header("Content-Type"), c.body.empty() ? "" : "application/json");
    EXPECT_EQ(sent[0].Header("Range"), c.range);
    EXPECT_EQ(sent[0].Header("Accept"), "application/vnd.stratova+json; version=3");
  }
}

// When a reused connection closes without an answer, the client cannot tell whether the platform
// acted on the request. Repeating a GET or PUT gives the same end state, so these are sent twice
// and succeed. A POST or PATCH could take effect twice, so it is sent once and the caller gets an
// error.
TEST(Service, OnlyIdempotentRequestsAreSentAgainWhenTheirReusedConnectionDies) {
  struct Case {
    std::string name;
    std::function<base::Error(const Service&)> call;
    std::string method, path;
    // Counts the first attempt too: 1 means the request was not repeated, 2 means one repeat.
    size_t want_sent;
    std::string want_error;  // "<Method>" and "<URL>: " go between its two parts; empty: success
  } cases[] = {
      {"POST", [](const Service& s) { return s.AppCreate({.Name = "new-app"}).error(); }, "POST",
       "/apps", 1,
       "Post|the connection closed before any answer; the POST is not sent again, as the platform "
       "may have carried it out"},
      {"POST without a body",
       [](const Service& s) { return s.AppEnableACM("my-app").error(); }, "POST",
       "/apps/my-app/acm", 1,
       "Post|the connection closed before any answer; the POST is not sent again, as the platform "
       "may have carried it out"},
      {"PATCH", [](const Service& s) { return s.ConfigVarUpdate("my-app", {{"A", "1"}}).error(); },
       "PATCH", "/apps/my-app/config-vars", 1,
       "Patch|the connection closed before any answer; the PATCH is not sent again, as the platform "
       "may have carried it out"},
      {"GET", [](const Service& s) { return s.AppInfo("my-app").error(); }, "GET",
       "/apps/my-app", 2, ""},
      {"PUT",
       [](const Service& s) {
         return s.BuildpackInstallationUpdate("my-app", {.Updates = {{"stratova/ruby"}}}).error();
       },
       "PUT", "/apps/my-app/buildpack-installations", 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakePlatform platform;
    platform.CreateApp("my-app");
    Client client(platform);
    // A first request leaves its connection open for the next one to reuse.
    ASSERT_TRUE(client.service->AccountInfo().ok());
    // Set after the first request, so that the drop hits a call on a connection that is already
    // open. That first request goes to another path and does not add to the count below.
    platform.DropAnswerOnce(c.method, c.path);
    base::Error err = c.call(*client.service);
    EXPECT_EQ(platform.RequestsTo(c.method, c.path).size(), c.want_sent);
    if (c.want_error.empty()) {
      EXPECT_FALSE(err) << err.message();
    } else {
      // The bar marks where the address goes, as the platform's URL is known only at run time. For
      // the first row, "Post" and the reason become "Post <URL>/apps: the connection closed before
      // any answer" and so on.
      const size_t bar = c.want_error.find('|');
      EXPECT_EQ(err.message(), c.want_error.substr(0, bar) + " " + platform.URL() + c.path + ": " +
                                   c.want_error.substr(bar + 1));
    }
  }
}

TEST(Service, RecordsDecode) {
  fake::FakePlatform platform;
  Client client(platform);
  platform.CreateApp("personal", "eu");
  platform.CreateApp("team-app", "us", "acme");

  auto personal = client.service->AppInfo("personal");
  ASSERT_TRUE(personal.ok()) << personal.error().message();
  EXPECT_EQ(personal->Region.Name, "eu");
  EXPECT_EQ(personal->BuildStack.Name, "stratova-22");
  // Members that may be missing decode to an empty optional, so callers must test them before use.
  // The team app further down shows the Organization present.
  EXPECT_FALSE(personal->Organization.has_value());
  EXPECT_FALSE(personal->Space.has_value());
  EXPECT_FALSE(personal->InternalRouting.has_value());
  EXPECT_EQ(personal->WebURL, "https://personal.stratovaapp.test/");
  EXPECT_FALSE(personal->ID.empty());

  auto team = client.service->AppInfo("team-app");
  ASSERT_TRUE(team.ok());
  ASSERT_TRUE(team->Organization.has_value());
  EXPECT_EQ(team->Organization->Name, "acme");
  // The lookup uses the app's id here in place of its name, and the same app must come back.
  auto team_app = client.service->TeamAppInfo(team->ID);
  ASSERT_TRUE(team_app.ok());
  EXPECT_FALSE(team_app->Locked);
  EXPECT_EQ(team_app->Name, "team-app");

  platform.SetConfigVar("personal", "A", "1");
  // One update removes A and sets B. The answer holds the variables that remain, so A must be gone
  // from it and not be there with a blank value.
  auto vars = client.service->ConfigVarUpdate("personal", {{"A", std::nullopt}, {"B", "2"}});
  ASSERT_TRUE(vars.ok());
  EXPECT_EQ(*vars, (ConfigVars{{"B", "2"}}));

  // Sorting by version downwards and stopping after one entry yields just the newest release.
  ListRange newest{.Field = "version", .Max = 1, .Descending = true};
  auto releases = client.service->ReleaseList("personal", &newest);
  ASSERT_TRUE(releases.ok()) << releases.error().message();
  ASSERT_EQ(releases->size(), 1u);
  EXPECT_EQ(releases->at(0).Version, 2);
  EXPECT_EQ(releases->at(0).Status, "pending");
  EXPECT_EQ(releases->at(0).App.Name, "personal");
  EXPECT_FALSE(releases->at(0).Slug.has_value());

  ASSERT_TRUE(client.service->BuildpackInstallationUpdate("personal", {.Updates = {{"a"}, {"b"}}}).ok());
  auto buildpacks = client.service->BuildpackInstallationList("personal");
  ASSERT_TRUE(buildpacks.ok());
  ASSERT_EQ(buildpacks->size(), 2u);
  EXPECT_EQ(buildpacks->at(1).Buildpack.Name, "b");
  // Ordinals count from 0 in the order the buildpacks were given, so the second has 1.
  EXPECT_EQ(buildpacks->at(1).Ordinal, 1);
}

// The requests as the debug lines show them: an absent value is empty, the
// config prints as a map in key order with its values masked, and the
// private key never shows.
TEST(Service, RequestRecordsAsTheDebugLinesShowThem) {
  struct Case {
    const char* name;
    std::string got;
    const char* want;
  };
  const Case cases[] = {
      {"add-on, everything set",
       Describe(AddOnCreateOpts{
           .Config = std::map<std::string, std::string>{{"size", "10"}, {"region", "eu"}},
           .Confirm = "my-app",
           .Name = "db",
           .Plan = "pg:basic"}),
       "{Config:map[region:xxxxx size:xxxxx] Confirm:my-app Name:db Plan:pg:basic}"},
      {"add-on, the plan alone", Describe(AddOnCreateOpts{.Plan = "pg"}),
       "{Config:map[] Confirm: Name: Plan:pg}"},
      {"attachment, named",
       Describe(AddOnAttachmentCreateOpts{.Addon = "a-1", .App = "web", .Name = "DB"}),
       "{Addon:a-1 App:web Name:DB}"},
      {"attachment, unnamed", Describe(AddOnAttachmentCreateOpts{.Addon = "a-1", .App = "web"}),
       "{Addon:a-1 App:web Name:}"},
      {"SSL endpoint create",
       Describe(SSLEndpointCreateOpts{
           .CertificateChain = "PEM\n", .PrivateKey = "SECRET", .Preprocess = true}),
       "{CertificateChain:\"PEM\\n\" Preprocess:true}"},
      {"SSL endpoint update",
       Describe(SSLEndpointUpdateOpts{.CertificateChain = "PEM",
                                      .PrivateKey = "SECRET",
                                      .Preprocess = false,
                                      .Rollback = true}),
       "{CertificateChain:\"PEM\" Preprocess:false Rollback:true}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(Service, IntegersOutsideSixtyFourBitsAreDecodeErrors) {
  struct Case {
    std::string version;  // the JSON text of the member
    int64_t want;
    std::string want_error;  // empty: decodes to `want`
  } cases[] = {
      {"9223372036854775807", INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"3.0", 3, ""},
      {"-9.2233720368547758e18", INT64_MIN, ""},
      {"9223372036854775808",  0,
       "cannot decode Release: member \"version\" is 9223372036854775808, out of the range of a "
       "64-bit integer"},
      {"1e19", 0,
       "cannot decode Release: member \"version\" is 1e+19, out of the range of a 64-bit integer"},
      {"-1e19", 0,
       "cannot decode Release: member \"version\" is -1e+19, out of the range of a 64-bit "
       "integer"},
      {"9223372036854775807.0", 0,
       "cannot decode Release: member \"version\" is 9.223372036854776e+18, out of the range of "
       "a 64-bit integer"},
      {"1.5", 0, "cannot decode Release: member \"version\" is a number, expected an integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    fake::FakePlatform platform;
    Client client(platform);
    fake::Fault answer;
    // The version is pasted in without quotes, so the decoder meets the number in just the
    // spelling of the row. The app is never created on this platform, because the fault answers in
    // its place.
    answer.reply.body = R"({"id":"r1","version":)" + c.version + "}";
    platform.AddFault(answer);
    auto release = client.service->ReleaseInfo("my-app", "r1");
    if (c.want_error.empty()) {
      // No row expects -1, so a failed decode cannot pass as the right number.
      EXPECT_EQ(release.ok() ? release->Version : -1, c.want)
          << (release.ok() ? "" : release.error().message());
    } else {
      EXPECT_EQ(release.ok() ? "decoded to " + std::to_string(release->Version)
                             : release.error().message(),
                c.want_error);
    }
  }
}

// These errors carry no method and URL in front, unlike those that arise while sending. They
// concern the data or the address itself, on either side of the exchange.
TEST(Service, FailuresBeforeSendingAndDecodingFailuresAreNotWrapped) {
  fake::FakePlatform platform;
  Client client(platform);
  platform.CreateApp("my-app");

  // The two bytes are not valid UTF-8, so they cannot go into a JSON string. Encoding fails first,
  // and the empty record below proves that no request went out.
  auto encode = client.service->ConfigVarUpdate("my-app", {{"A", std::string("\xff\xfe")}});
  ASSERT_FALSE(encode.ok());
  EXPECT_EQ(encode.error().message().rfind("cannot encode request body: ", 0), 0u)
      << encode.error().message();
  EXPECT_TRUE(platform.Requests().empty());

  fake::Fault empty;
  empty.path_prefix = "/apps/my-app";
  empty.reply.body = "";
  platform.AddFault(empty);
  auto decode = client.service->AppInfo("my-app");
  ASSERT_FALSE(decode.ok());
  EXPECT_EQ(decode.error().message().rfind("cannot decode answer: ", 0), 0u)
      << decode.error().message();

  fake::Fault wrong_type;
  wrong_type.reply.body = R"({"name":5})";
  platform.AddFault(wrong_type);
  auto mismatch = client.service->AppInfo("my-app");
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().message(),
            "cannot decode App: member \"name\" is a number, expected a string");

  // A second Service can share the transport and differ only in its URL. The path is appended
  // before parsing, which is why the message shows the whole address, with the line break written
  // as an escape.
  Service bad_url(client.transport);
  bad_url.URL = "http://127.0.0.1\n";
  auto parse = bad_url.AppInfo("my-app");
  ASSERT_FALSE(parse.ok());
  EXPECT_EQ(parse.error().message(),
            "parse \"http://127.0.0.1\\n/apps/my-app\": invalid control character in URL");
}

TEST(Service, SendingFailuresAreWrappedWithTheRequest) {
  fake::FakePlatform platform;
  Client client(platform);
  // With no base URL set, the address is just the path. That parses, so the failure comes only on
  // sending, where a scheme is needed, and it is wrapped with the request.
  Service no_url(client.transport);
  auto empty = no_url.AppInfo("x");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "Get /apps/x: unsupported protocol scheme \"\"");

  // A port nothing listens on: a freshly closed fake platform's.
  std::string closed_url;
  {
    fake::FakePlatform gone;
    closed_url = gone.URL();
  }
  Service refused(client.transport);
  refused.URL = closed_url;
  auto down = refused.AppDelete("x");
  ASSERT_FALSE(down.ok());
  const std::string prefix = "Delete " + closed_url + "/apps/x: ";
  // Only the front is compared, since the reason after it comes from the network layer and can
  // differ between systems. The size check makes sure that some reason follows.
  EXPECT_EQ(down.error().message().rfind(prefix, 0), 0u) << down.error().message();
  EXPECT_GT(down.error().message().size(), prefix.size());
  EXPECT_EQ(down.error().As<Error>(), nullptr);
}

}  // namespace
}  // namespace apiclient
