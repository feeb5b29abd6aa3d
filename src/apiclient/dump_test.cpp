// What the debug dumps let through: names and structure, never secrets.
#include "apiclient/dump.h"

#include <gtest/gtest.h>

namespace apiclient {
namespace {

// `levels` arrays inside one another.
std::string Nested(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(RedactBody, Table) {
  const std::string vars = "https://api.example/apps/my-app/config-vars";
  const std::string app = "https://api.example/apps/my-app";
  struct Case {
    std::string name, url, body, want;
  } cases[] = {
      {"config var update keeps names, masks values", vars,
       R"({"DATABASE_URL":"postgres://u:p@h/db","OLD":null})",
       R"({"DATABASE_URL":"<redacted>","OLD":null})"},
      {"config var answer", vars + "?x=1", R"({"A":"1"})", R"({"A":"<redacted>"})"},
      {"config var body that is not JSON is masked whole", vars, "A=1", "<redacted>"},
      {"empty config var body stays empty", vars, "", ""},
      {"private key of a certificate", "https://api.example/apps/a/ssl-endpoints",
       R"({"certificate_chain":"CERT","preprocess":true,"private_key":"-----BEGIN KEY-----"})",
       R"({"certificate_chain":"CERT","preprocess":true,"private_key":"<redacted>"})"},
      {"webhook secret and authorization", "https://api.example/apps/a/webhooks",
       R"({"authorization":"Bearer x","level":"notify","secret":"s"})",
       R"({"authorization":"<redacted>","level":"notify","secret":"<redacted>"})"},
      {"pre-shared keys at depth, any case", "https://api.example/spaces/s/vpn-connections/v",
       R"({"tunnels":[{"ip":"1.1.1.1","Pre_Shared_Key":"k1"},{"pre_shared_key":"k2"}]})",
       R"({"tunnels":[{"Pre_Shared_Key":"<redacted>","ip":"1.1.1.1"},{"pre_shared_key":"<redacted>"}]})"},
      {"null secrets stay null", app, R"({"secret":null})", R"({"secret":null})"},
      {"ordinary records pass", app, R"({"name":"my-app"})", R"({"name":"my-app"})"},
      {"non-JSON elsewhere passes", app, "<html>oops</html>", "<html>oops</html>"},
      {"an app named config-vars is not a config var body", "https://api.example/apps/config-vars",
       R"({"name":"config-vars"})", R"({"name":"config-vars"})"},
      {"JSON 64 levels deep is walked", app, Nested(64), Nested(64)},
      {"JSON nested deeper is masked whole", app, R"({"secret":"s","x":)" + Nested(64) + "}",
       "<redacted>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RedactBody(c.url, c.body), c.want);
  }
}

TEST(DumpRequest, OneLineWithCredentialsMasked) {
  Request r;
  r.Method = "PATCH";
  r.URL = "https://api.example:8443/apps/a/config-vars?q=1";
  r.Headers.Set("Authorization", "Basic c2VjcmV0");
  r.Headers.Set("X-Api-Key", "k");
  r.Headers.Set("Accept", "application/vnd.stratova+json; version=3");
  r.Body = StringBody("{\"SECRET_TOKEN\":\"hunter2\"}");
  const std::string dump = DumpRequest(r);
  EXPECT_EQ(dump,
            "HTTP request: PATCH /apps/a/config-vars?q=1 HTTP/1.1 | Host: api.example:8443"
            " | Accept: application/vnd.stratova+json; version=3 | Authorization: <redacted>"
            " | X-Api-Key: <redacted> | Content-Length: 26 | body: {\"SECRET_TOKEN\":\"<redacted>\"}");
}

TEST(DumpResponse, BodyLineBreaksDoNotSplitTheLine) {
  Response r;
  r.Proto = "HTTP/1.1";
  r.Status = "500 Internal Server Error";
  r.Headers.Set("Content-Type", "text/html");
  r.Body = "<p>a</p>\r\n<p>b</p>";
  EXPECT_EQ(DumpResponse(r, "https://api.example/apps/a"),
            "HTTP response: HTTP/1.1 500 Internal Server Error | Content-Type: text/html"
            " | body: <p>a</p>\\r\\n<p>b</p>");
}

}  // namespace
}  // namespace apiclient
