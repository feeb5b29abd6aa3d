// Header names, URLs, path segments, Range headers and error answers: the
// pure pieces the client builds its requests and errors from.
#include <gtest/gtest.h>

#include "apiclient/api_error.h"
#include "apiclient/http.h"
#include "apiclient/stratova.h"
#include "apiclient/url.h"

namespace apiclient {
namespace {

TEST(CanonicalHeaderKey, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"request-id", "Request-Id"},
      {"ACCEPT", "Accept"},
      {"x-stratova-WARNING", "X-Stratova-Warning"},
      {"content-type", "Content-Type"},
      {"x--y", "X--Y"},
      // Not a valid header name: kept as given.
      {"bad header", "bad header"},
      {"x:y", "x:y"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CanonicalHeaderKey(c.in), c.want);
  }
}

TEST(Header, NamesAreOneEntryWhateverTheirCase) {
  Header h;
  h.Set("accept", "a");
  h.Add("ACCEPT", "b");
  EXPECT_EQ(h.Values("Accept"), (std::vector<std::string>{"a", "b"}));
  h.Set("Accept", "c");
  EXPECT_EQ(h.Get("accept"), "c");
  h.Del("aCCept");
  EXPECT_FALSE(h.Has("Accept"));
  EXPECT_EQ(h.Get("Accept"), "");
}

TEST(PathEscape, EachIdentifierStaysOneSegment) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"my-app", "my-app"},
      {"a/b", "a%2Fb"},
      {"a?b", "a%3Fb"},
      {"a#b", "a%23b"},
      {"100%", "100%25"},
      {"a b", "a%20b"},
      {"user@example.com", "user@example.com"},
      {"team:member", "team:member"},
      {"x;y,z", "x%3By%2Cz"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {"\xc3\xa9", "%C3%A9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(PathEscape(c.in), c.want);
  }
}

TEST(FormatPath, ReplacesPlaceholdersInOrder) {
  EXPECT_EQ(FormatPath("/apps/%v/releases/%v", {"a/b", "7"}), "/apps/a%2Fb/releases/7");
  EXPECT_EQ(FormatPath("/apps", {}), "/apps");
}

TEST(ParseURL, HostIncludesThePort) {
  struct Case {
    std::string in, scheme, host, path;
  } cases[] = {
      {"https://api.stratova.com", "https", "api.stratova.com", ""},
      {"https://api.stratova.com:8443/v1?x=1#f", "https", "api.stratova.com:8443", "/v1"},
      {"HTTP://user:pw@127.0.0.1:80/", "http", "127.0.0.1:80", "/"},
      {"http://[::1]:9000/apps", "http", "[::1]:9000", "/apps"},
      {"/apps/x", "", "", "/apps/x"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = ParseURL(c.in);
    ASSERT_TRUE(u.ok()) << u.error().message();
    EXPECT_EQ(u->Scheme, c.scheme);
    EXPECT_EQ(u->Host, c.host);
    EXPECT_EQ(u->Path, c.path);
  }
}

TEST(ParseURL, Errors) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"https://api.stratova.com:abc", "parse \"https://api.stratova.com:abc\": invalid port \":abc\" after host"},
      {"http://[::1", "parse \"http://[::1\": missing ']' in host"},
      {"://x", "parse \"://x\": missing protocol scheme"},
      {"1http://x", "parse \"1http://x\": first path segment in URL cannot contain colon"},
      {"https://a\nb", "parse \"https://a\\nb\": invalid control character in URL"},
      {"https://user:pw@api.example:abc",
       "parse \"https://user:xxxxx@api.example:abc\": invalid port \":abc\" after host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = ParseURL(c.in);
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.error().message(), c.want);
  }
}

TEST(RedactURL, MasksThePasswordOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"https://user:pw@api.example/apps", "https://user:xxxxx@api.example/apps"},
      {"http://user:p:w@127.0.0.1:8080", "http://user:xxxxx@127.0.0.1:8080"},
      {"http://user:@host", "http://user:xxxxx@host"},
      {"http://u:p@w@host/x", "http://u:xxxxx@host/x"},
      {"http://u:pw@[::1]:9000/apps", "http://u:xxxxx@[::1]:9000/apps"},
      {"//u:pw@host", "//u:xxxxx@host"},
      {"http://user@host/apps", "http://user@host/apps"},
      {"https://api.example/apps/a:b@c", "https://api.example/apps/a:b@c"},
      {"https://api.example?q=a:b@c", "https://api.example?q=a:b@c"},
      {"/apps/x//u:p@y", "/apps/x//u:p@y"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(RedactURL(c.in), c.want);
  }
}

TEST(RedactURLSecrets, MasksUserInformationQueryValuesAndTheFragment) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"syslog+tls://user:PW@logs.example:6514?token=T",
       "syslog+tls://xxxxx@logs.example:6514?token=xxxxx"},
      {"https://TOKEN@storage.example/slug.tgz", "https://xxxxx@storage.example/slug.tgz"},
      {"https://storage.example/s.tgz?X-Sig=abc&X-Expires=300&flag&empty=",
       "https://storage.example/s.tgz?X-Sig=xxxxx&X-Expires=xxxxx&xxxxx&empty="},
      {"https://u:p@[::1]:9000/a?k=v#frag", "https://xxxxx@[::1]:9000/a?k=xxxxx#xxxxx"},
      {"https://u:p@w@host/x", "https://xxxxx@host/x"},
      // A password with a bare "?" or "#" does not show in part.
      {"https://user:pa?ss@host/x", "https://xxxxx"},
      {"https://user:pa#ss@host/x", "https://xxxxx"},
      {"https://host?mail=a@b.example", "https://xxxxx"},
      {"https://host/users/@me", "https://host/users/@me"},
      {"https://logs.example:6514/x", "https://logs.example:6514/x"},
      {"https://@host/x", "https://@host/x"},
      {"not a url", "not a url"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(RedactURLSecrets(c.in), c.want);
  }
  // A URL that does not parse is quoted masked the same way.
  auto u = ParseURL("https://u:pw@host:bad/x?sig=S", RedactURLSecrets);
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(u.error().message(),
            "parse \"https://xxxxx@host:bad/x?sig=xxxxx\": invalid port \":bad\" after host");
}

TEST(EncodeQuery, SortedAndFormEncoded) {
  EXPECT_EQ(EncodeQuery({{"b", "x y"}, {"a", "1&2"}}), "a=1%262&b=x+y");
}

TEST(ListRange, HeaderValue) {
  struct Case {
    ListRange range;
    std::string want;
  } cases[] = {
      {{.Field = "version", .Max = 1, .Descending = true}, "version ..; max=1,order=desc"},
      {{.Field = "email"}, "email .."},
      {{.Field = "id", .Max = 200}, "id ..; max=200"},
      {{.Field = "id", .Descending = true}, "id ..; order=desc"},
      {{.Field = "id", .FirstID = "a", .LastID = "b"}, "id a..b"},
      {{}, ".."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.range.HeaderValue(), c.want);
    Request r;
    c.range.SetHeader(r);
    EXPECT_EQ(r.Headers.Get("Range"), c.want);
  }
}

TEST(MethodTitle, OnlyTheFirstLetterUpper) {
  EXPECT_EQ(MethodTitle("GET"), "Get");
  EXPECT_EQ(MethodTitle("PATCH"), "Patch");
  EXPECT_EQ(MethodTitle("delete"), "Delete");
}

TEST(ErrorFromAnswer, PlatformErrorOrStatusLine) {
  struct Case {
    std::string name;
    int code;
    std::string status, body;
    std::string want_text;
    bool has_detail;
    std::string want_id, want_url;
  } cases[] = {
      {"json", 404, "404 Not Found", R"({"id":"not_found","message":"Couldn't find that app.","url":"https://docs"})",
       "Couldn't find that app.", true, "not_found", "https://docs"},
      {"member names ignore case", 422, "422 Unprocessable Entity", R"({"ID":"invalid_params","Message":"Bad name","URL":"u","extra":1})",
       "Bad name", true, "invalid_params", "u"},
      {"no message", 403, "403 Forbidden", R"({"id":"forbidden"})", "", true, "forbidden", ""},
      {"html", 500, "500 Internal Server Error", "<html><body>oops</body></html>",
       "encountered an error : 500 Internal Server Error", false, "", ""},
      {"empty", 503, "503 Service Unavailable", "", "encountered an error : 503 Service Unavailable",
       false, "", ""},
      {"json array", 502, "502 Bad Gateway", "[1,2]", "encountered an error : 502 Bad Gateway", false,
       "", ""},
      {"wrong member type", 400, "400 Bad Request", R"({"message":5})",
       "encountered an error : 400 Bad Request", false, "", ""},
      {"nested deeper than 64 levels", 404, "404 Not Found",
       R"({"message":"deep","x":)" + std::string(64, '[') + std::string(64, ']') + "}",
       "encountered an error : 404 Not Found", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Error err = ErrorFromAnswer(c.code, c.status, c.body);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), c.want_text);
    const Error* e = err.As<Error>();
    ASSERT_EQ(e != nullptr, c.has_detail);
    if (e != nullptr) {
      EXPECT_EQ(e->ID, c.want_id);
      EXPECT_EQ(e->URL, c.want_url);
      EXPECT_EQ(e->StatusCode, c.code);
      EXPECT_EQ(e->Message, c.want_text);
    }
  }
}

TEST(DefaultUserAgent, NamesTheBuildTarget) {
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(DefaultUserAgent(), "stratova/v5 (linux; amd64)");
#else
  EXPECT_EQ(DefaultUserAgent().rfind("stratova/v5 (", 0), 0u);
#endif
}

}  // namespace
}  // namespace apiclient
