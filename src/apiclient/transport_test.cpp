// The authenticating transport on its own, over a transport that records what
// it was handed: the headers it adds, who wins, the warning line, the dumps.
#include "apiclient/transport.h"

#include <gtest/gtest.h>

#include <set>

#include "apiclient/api_error.h"
#include "support/fake_log.h"

namespace apiclient {
namespace {

class RecordingTransport : public RoundTripper {
 public:
  base::Result<Response> RoundTrip(const Request& request) override {
    seen.push_back(request);
    return answer;
  }
  std::vector<Request> seen;
  Response answer = Ok();

  static Response Ok(std::string body = "{}") {
    Response r;
    r.StatusCode = 200;
    r.Status = "200 OK";
    r.Proto = "HTTP/1.1";
    r.Body = std::move(body);
    return r;
  }
};

// Canonical lower-case text of a version 4 UUID.
bool IsV4UUID(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (s[i] == '-')) return false;
    if (!dash && !((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
  }
  return s[14] == '4' && std::string("89ab").find(s[19]) != std::string::npos;
}

Request Get(std::string url = "https://api.example/apps/a") {
  Request r{.Method = "GET", .URL = std::move(url)};
  r.Headers.Set("Accept", "application/json");
  r.Headers.Set("User-Agent", "stratova/v5 (linux; amd64)");
  return r;
}

TEST(Transport, AddsThePlatformHeadersToACopy) {
  auto inner = std::make_shared<RecordingTransport>();
  Transport t;
  t.Username = "user@example.com";
  t.Password = "key";
  t.UserAgent = "stratova/v5 (linux; amd64) quorvane-provider-stratova/2.2.2";
  t.Next = inner;
  const Request original = Get();
  ASSERT_TRUE(t.RoundTrip(original).ok());
  ASSERT_EQ(inner->seen.size(), 1u);
  const Header& h = inner->seen[0].Headers;
  EXPECT_EQ(h.Get("User-Agent"), "stratova/v5 (linux; amd64) quorvane-provider-stratova/2.2.2");
  EXPECT_EQ(h.Get("Accept"), "application/vnd.stratova+json; version=3");
  EXPECT_EQ(h.Get("Authorization"), "Basic dXNlckBleGFtcGxlLmNvbTprZXk=");
  EXPECT_TRUE(IsV4UUID(h.Get("Request-Id"))) << h.Get("Request-Id");
  // The caller's request is untouched.
  EXPECT_EQ(original.Headers.Get("Accept"), "application/json");
  EXPECT_FALSE(original.Headers.Has("Authorization"));
}

TEST(Transport, RequestIdsAreFreshPerRequest) {
  auto inner = std::make_shared<RecordingTransport>();
  Transport t;
  t.Next = inner;
  ASSERT_TRUE(t.RoundTrip(Get()).ok());
  ASSERT_TRUE(t.RoundTrip(Get()).ok());
  EXPECT_NE(inner->seen[0].Headers.Get("Request-Id"), inner->seen[1].Headers.Get("Request-Id"));
}

// The identifiers' random bytes come in batches: across several batches every
// identifier is still well formed and none repeats.
TEST(Transport, NewUUIDsStayDistinctAcrossBatches) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = NewUUID();
    ASSERT_TRUE(IsV4UUID(id)) << id;
    ASSERT_TRUE(seen.insert(id).second) << "repeated: " << id;
  }
}

TEST(Transport, Authentication) {
  struct Case {
    std::string name, user, password, bearer;
    std::optional<std::string> want;
  } cases[] = {
      {"basic", "u", "p", "", "Basic dTpw"},
      {"empty user name with a password", "", "key", "", "Basic OmtleQ=="},
      {"user name without a password", "u", "", "", "Basic dTo="},
      {"bearer replaces basic", "u", "p", "tok", "Bearer tok"},
      {"nothing set", "", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto inner = std::make_shared<RecordingTransport>();
    Transport t;
    t.Username = c.user;
    t.Password = c.password;
    t.BearerToken = c.bearer;
    t.Next = inner;
    ASSERT_TRUE(t.RoundTrip(Get()).ok());
    const Header& h = inner->seen[0].Headers;
    EXPECT_EQ(h.Has("Authorization"), c.want.has_value());
    if (c.want) {
      EXPECT_EQ(h.Get("Authorization"), *c.want);
    }
  }
}

TEST(Transport, AdditionalHeadersReplaceEverything) {
  auto inner = std::make_shared<RecordingTransport>();
  auto extra = std::make_shared<Header>();
  extra->Set("accept", "application/json");
  extra->Set("Authorization", "Custom x");
  extra->SetValues("X-Multi", {"1", "2"});
  Transport t;
  t.Username = "u";
  t.Password = "p";
  t.UserAgent = "ua";
  t.AdditionalHeaders = extra;
  t.Next = inner;
  ASSERT_TRUE(t.RoundTrip(Get()).ok());
  const Header& h = inner->seen[0].Headers;
  EXPECT_EQ(h.Values("Accept"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(h.Get("Authorization"), "Custom x");
  EXPECT_EQ(h.Values("X-Multi"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(h.Get("User-Agent"), "ua");
}

TEST(Transport, StatusOutsideTwoHundredsIsAnError) {
  auto inner = std::make_shared<RecordingTransport>();
  inner->answer.StatusCode = 404;
  inner->answer.Status = "404 Not Found";
  inner->answer.Body = R"({"id":"not_found","message":"Couldn't find that app."})";
  Transport t;
  t.Next = inner;
  auto result = t.RoundTrip(Get());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "Couldn't find that app.");
  const Error* e = result.error().As<Error>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->ID, "not_found");
  EXPECT_EQ(e->StatusCode, 404);
}

TEST(Transport, WarningHeaderIsLoggedTrimmed) {
  struct Case {
    std::string name;
    int status;
    std::string header;
    std::vector<std::string> want;
  } cases[] = {
      {"warning", 200, "  This app is going away soon.\t\n", {"This app is going away soon."}},
      {"blank warning", 200, "   ", {}},
      {"error answers do not log it", 500, "warn", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::LogCapture log;
    auto inner = std::make_shared<RecordingTransport>();
    inner->answer.StatusCode = c.status;
    inner->answer.Headers.Set("X-Stratova-Warning", c.header);
    Transport t;
    t.Next = inner;
    (void)t.RoundTrip(Get());
    EXPECT_EQ(log.Lines(), c.want);
  }
}

TEST(Transport, DebugDumpsBothWaysWithSecretsMasked) {
  fake::LogCapture log;
  auto inner = std::make_shared<RecordingTransport>();
  inner->answer = RecordingTransport::Ok(R"({"API_TOKEN":"answer-secret"})");
  Transport t;
  t.Username = "u";
  t.Password = "api-key-value";
  t.Debug = true;
  t.Next = inner;
  t.RequestIds = [] { return std::string("00000000-0000-4000-8000-000000000000"); };
  Request r = Get("https://api.example/apps/a/config-vars");
  r.Method = "PATCH";
  r.Body = StringBody(R"({"API_TOKEN":"request-secret"})");
  ASSERT_TRUE(t.RoundTrip(r).ok());
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{
                "HTTP request: PATCH /apps/a/config-vars HTTP/1.1 | Host: api.example"
                " | Accept: application/vnd.stratova+json; version=3 | Authorization: <redacted>"
                " | Request-Id: 00000000-0000-4000-8000-000000000000"
                " | User-Agent: stratova/v5 (linux; amd64) | Content-Length: 30"
                " | body: {\"API_TOKEN\":\"<redacted>\"}",
                "HTTP response: HTTP/1.1 200 OK | body: {\"API_TOKEN\":\"<redacted>\"}",
            }));
}

TEST(Transport, DebugDumpsMaskEveryConfiguredHeaderValue) {
  fake::LogCapture log;
  auto inner = std::make_shared<RecordingTransport>();
  Transport t;
  t.Debug = true;
  t.Next = inner;
  t.RequestIds = [] { return std::string("00000000-0000-4000-8000-000000000000"); };
  auto extra = std::make_shared<Header>();
  extra->Set("X-Auth-Code", "code-1234");
  extra->Set("Accept", "application/custom");
  t.AdditionalHeaders = extra;
  ASSERT_TRUE(t.RoundTrip(Get()).ok());
  ASSERT_EQ(inner->seen.size(), 1u);
  EXPECT_EQ(inner->seen[0].Headers.Get("X-Auth-Code"), "code-1234");
  EXPECT_EQ(log.Lines().at(0),
            "HTTP request: GET /apps/a HTTP/1.1 | Host: api.example | Accept: <redacted>"
            " | Request-Id: 00000000-0000-4000-8000-000000000000"
            " | User-Agent: stratova/v5 (linux; amd64) | X-Auth-Code: <redacted>");
}

TEST(Transport, TransportErrorPassesThrough) {
  class Failing : public RoundTripper {
   public:
    base::Result<Response> RoundTrip(const Request&) override {
      return base::Error::New("Couldn't connect to server");
    }
  };
  Transport t;
  t.Next = std::make_shared<Failing>();
  auto result = t.RoundTrip(Get());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "Couldn't connect to server");
}

}  // namespace
}  // namespace apiclient
