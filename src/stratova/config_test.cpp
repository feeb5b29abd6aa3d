#include "stratova/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "base/format.h"
#include "framework/provider_definition.h"
#include "framework/resource.h"
#include "framework/resource_data.h"
#include "platform/build_target.h"
#include "stratova/provider.h"
#include "support/fake_clock.h"
#include "support/fake_log.h"
#include "support/fake_platform.h"

namespace stratova {
namespace {

namespace fs = std::filesystem;

using Vars = std::map<std::string, std::string>;

class FakeEnv : public Environment {
 public:
  explicit FakeEnv(std::map<std::string, std::string> vars = {}) : vars_(std::move(vars)) {}
  std::string Get(const char* name) const override {
    auto it = vars_.find(name);
    return it == vars_.end() ? "" : it->second;
  }
  std::map<std::string, std::string> vars_;
};

// The outside world of a configure: `env`, a fake clock and a fixed random
// source (no test here waits).
Dependencies With(const Environment& env) {
  static testsupport::FakeClock clock;
  static testsupport::FixedRandom random(0.5);
  return Dependencies{env, clock, random};
}

// A temporary directory per test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() /
            ("config_test_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
             "_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string Write(const std::string& name, const std::string& text) const {
    const fs::path p = path_ / name;
    std::ofstream(p) << text;
    return p.string();
  }
  std::string path() const { return path_.string(); }

 private:
  fs::path path_;
};

TEST(NewConfig, LogLevelDecidesTheHttpDumps) {
  struct Case {
    std::string level;
    bool debug;
    bool warns;
  } cases[] = {
      {"", false, false},      {"debug", true, false}, {"TRACE", true, false},
      {"Info", false, false},  {"WARN", false, false}, {"error", false, false},
      {"verbose", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    fake::LogCapture log;
    Config config = NewConfig(With(FakeEnv(Vars{{"QV_LOG", c.level}})));
    EXPECT_EQ(config.DebugHTTP, c.debug);
    EXPECT_EQ(config.PostAppCreateDelay, 5);
    EXPECT_EQ(config.PostDomainCreateDelay, 5);
    EXPECT_EQ(config.PostSpaceCreateDelay, 5);
    EXPECT_TRUE(config.Headers->empty());
    EXPECT_EQ(config.URL, "");
    std::vector<std::string> want;
    if (c.warns) {
      want.push_back("[WARN] Invalid log level: \"" + c.level +
                     "\". Defaulting to level: TRACE. Valid levels are: [TRACE DEBUG INFO WARN "
                     "ERROR]");
    }
    EXPECT_EQ(log.Lines(), want);
  }
}

TEST(ApplySchema, HeadersAreStoredUnderCanonicalNames) {
  Config config = NewConfig(With(FakeEnv()));
  ASSERT_FALSE(config.applySchema(ProviderSettings{
      .Headers = R"({"x-first-header":"one","X-SECOND":"two","Bad Name":"kept"})"}));
  EXPECT_EQ(config.Headers->Get("X-First-Header"), "one");
  EXPECT_EQ(config.Headers->Get("X-Second"), "two");
  std::vector<std::string> names;
  for (const auto& [name, values] : *config.Headers) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Bad Name", "X-First-Header", "X-Second"}));
}

TEST(ApplySchema, HeaderErrors) {
  struct Case {
    std::string name, headers, want;
  } cases[] = {
      {"array", R"(["a"])", "json: cannot unmarshal array into an object of header strings"},
      {"number value", R"({"X-A":1})", "json: cannot unmarshal number into the header value of \"X-A\""},
      {"null value", R"({"X-A":null})", "json: cannot unmarshal null into the header value of \"X-A\""},
      {"line feed in a value", "{\"X-A\":\"v\\r\\nX-Injected: 1\"}",
       "headers: the value of header \"X-A\" holds a carriage return"},
      {"line feed in a name", "{\"X-A\\nB\":\"v\"}",
       "headers: the header name \"X-A\\nB\" holds a line feed"},
      // A syntax error names the place and the kind of token, never the value read.
      {"value without its closing quote", R"({"X-Token":"s3cret-value)",
       "headers: [json.exception.parse_error.101] parse error at line 1, column 25: syntax error "
       "while parsing value - invalid string: missing closing quote"},
      {"value not quoted", R"({"X-Token":s3cret-value})",
       "headers: [json.exception.parse_error.101] parse error at line 1, column 12: syntax error "
       "while parsing value - invalid literal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = NewConfig(With(FakeEnv()));
    base::Error err = config.applySchema(ProviderSettings{.Headers = c.headers});
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), c.want);
    EXPECT_TRUE(config.Headers->empty());
  }
  Config config = NewConfig(With(FakeEnv()));
  base::Error syntax = config.applySchema(ProviderSettings{.Headers = "{not json"});
  ASSERT_TRUE(syntax);
  EXPECT_NE(syntax.message().find("parse error"), std::string::npos) << syntax.message();
}

TEST(ApplySchema, UrlAndDelays) {
  struct Case {
    std::string name;
    ProviderSettings settings;
    std::string url;
    int64_t app, domain, space;
  } cases[] = {
      {"nothing set", {}, "", 5, 5, 5},
      {"url", {.URL = "https://api.example:8443"}, "https://api.example:8443", 5, 5, 5},
      {"space delay 0 only",
       {.Delays = {{.PostAppCreateDelay = 5, .PostSpaceCreateDelay = 0, .PostDomainCreateDelay = 5}}},
       "", 5, 5, 0},
      {"all delays", {.Delays = {{.PostAppCreateDelay = 1, .PostSpaceCreateDelay = 2, .PostDomainCreateDelay = 3}}},
       "", 1, 3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = NewConfig(With(FakeEnv()));
    ASSERT_FALSE(config.applySchema(c.settings));
    EXPECT_EQ(config.URL, c.url);
    EXPECT_EQ(config.PostAppCreateDelay, c.app);
    EXPECT_EQ(config.PostDomainCreateDelay, c.domain);
    EXPECT_EQ(config.PostSpaceCreateDelay, c.space);
  }
  Config config = NewConfig(With(FakeEnv()));
  base::Error two = config.applySchema(ProviderSettings{.Delays = {{}, {}}});
  ASSERT_TRUE(two);
  EXPECT_EQ(two.message(), "Provider configuration error: only 1 delays config is permitted");
}

TEST(Environment, HomeDirectoryLookup) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string want;  // empty: the error
  } cases[] = {
      {{{"HOME", "/home/u"}, {"USERPROFILE", "C:\\Users\\u"}}, "/home/u"},
      {{{"USERPROFILE", "C:\\Users\\u"}, {"HOMEDRIVE", "D:"}, {"HOMEPATH", "\\u"}}, "C:\\Users\\u"},
      {{{"HOMEDRIVE", "D:"}, {"HOMEPATH", "\\u"}}, "D:\\u"},
      {{{"HOMEDRIVE", "D:"}}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    auto home = FakeEnv(c.vars).HomeDir();
    if (c.want.empty()) {
      ASSERT_FALSE(home.ok());
      EXPECT_EQ(home.error().message(), "HOMEDRIVE, HOMEPATH, or USERPROFILE are blank");
    } else {
      ASSERT_TRUE(home.ok());
      EXPECT_EQ(*home, c.want);
    }
  }
}

TEST(ApplyNetrcFile, EntryForTheApiHost) {
  TempDir dir;
  const std::string netrc =
      "machine api.stratova.com login netrc@example.com password netrc-key\n"
      "machine api.example:8443 login port@example.com password port-key\n"
      "machine api.example login noport@example.com password noport-key\n"
      "machine empty.example login \"\" password \"\"\n";
  const std::string only_default = "default login any@example.com password any-key\n";
  const std::string path = dir.Write("netrc", netrc);
  const std::string default_path = dir.Write("default-netrc", only_default);
  struct Case {
    std::string name, netrc_path, url, email, key;
  } cases[] = {
      {"machine match", path, "https://api.stratova.com", "netrc@example.com", "netrc-key"},
      {"host and port together", path, "https://api.example:8443/", "port@example.com", "port-key"},
      {"a machine without the port does not match", path, "https://api.example:9999", "old", "old"},
      {"empty login and password still apply", path, "https://empty.example", "", ""},
      {"only a default entry", default_path, "https://anything.example", "any@example.com", "any-key"},
      {"no entry", path, "https://other.example", "old", "old"},
      {"missing file", dir.path() + "/absent", "https://api.stratova.com", "old", "old"},
      {"a directory", dir.path(), "https://api.stratova.com", "old", "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = NewConfig(With(FakeEnv()));
    config.URL = c.url;
    config.Email = "old";
    config.APIKey = "old";
    base::Error err = config.applyNetrcFile(FakeEnv(Vars{{"NETRC_PATH", c.netrc_path}}));
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(config.Email, c.email);
    EXPECT_EQ(config.APIKey, c.key);
  }
}

TEST(ApplyNetrcFile, FileInTheHomeDirectory) {
  TempDir dir;
  dir.Write(std::string(platform::kNetrcFileName),
            "machine api.stratova.com login home@example.com password home-key\n");
  Config config = NewConfig(With(FakeEnv()));
  config.URL = "https://api.stratova.com";
  ASSERT_FALSE(config.applyNetrcFile(FakeEnv(Vars{{"HOME", dir.path()}})));
  EXPECT_EQ(config.Email, "home@example.com");
  EXPECT_EQ(config.APIKey, "home-key");
}

TEST(ApplyNetrcFile, Errors) {
  TempDir dir;
  const std::string bad = dir.Write("bad", "login orphan\n");
  const std::string good = dir.Write("good", "default login a password b\n");
  const std::string two_words =
      dir.Write("two-words", "machine api.stratova.com login u password s3cret-a s3cret-b\n");
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string url, want;
  } cases[] = {
      {"no home directory", {}, "https://api.stratova.com",
       "HOMEDRIVE, HOMEPATH, or USERPROFILE are blank"},
      {"unparsable file", {{"NETRC_PATH", bad}}, "https://api.stratova.com",
       "error parsing netrc file at " + base::Quote(bad) +
           ": line 1: login outside a machine or default entry"},
      // Named by its place, not by its text: the token is the password's second word.
      {"password of two words", {{"NETRC_PATH", two_words}}, "https://api.stratova.com",
       "error parsing netrc file at " + base::Quote(two_words) +
           ": line 1, column 52: unknown token (expected machine, default, login, password, "
           "account or macdef)"},
      {"unparsable url", {{"NETRC_PATH", good}}, "https://api.example:port",
       "parse \"https://api.example:port\": invalid port \":port\" after host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = NewConfig(With(FakeEnv()));
    config.URL = c.url;
    base::Error err = config.applyNetrcFile(FakeEnv(c.env));
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), c.want);
  }
}

TEST(ApplyNetrcFile, APathThatCannotBeExaminedIsAnError) {
  if (platform::kBuildOS == "windows") {
    GTEST_SKIP() << "Windows reports a path below a file as missing, which is no error";
  }
  TempDir dir;
  const std::string good = dir.Write("good", "default login a password b\n");
  Config config = NewConfig(With(FakeEnv()));
  config.URL = "https://api.stratova.com";
  base::Error err = config.applyNetrcFile(FakeEnv(Vars{{"NETRC_PATH", good + "/below-a-file"}}));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "stat " + good + "/below-a-file: Not a directory");
}

TEST(Config, StringMasksTheSecrets) {
  Config config = NewConfig(With(FakeEnv(Vars{{"QV_LOG", "debug"}})));
  config.Email = "user@example.com";
  config.APIKey = "secret-key";
  config.URL = "https://api.stratova.com";
  config.Headers->Set("Authorization", "Bearer other-secret");
  config.PostSpaceCreateDelay = 0;
  EXPECT_EQ(config.String(),
            "{APIKey:xxx Email:user@example.com URL:https://api.stratova.com Headers:xxx "
            "DebugHTTP:true PostAppCreateDelay:5 PostDomainCreateDelay:5 PostSpaceCreateDelay:0}");
}

TEST(Configure, CredentialPrecedence) {
  TempDir dir;
  const std::string path =
      dir.Write("netrc", "machine api.stratova.com login netrc@example.com password netrc-key\n");
  struct Case {
    std::string name, email, key, want_email, want_key;
  } cases[] = {
      {"netrc only", "", "", "netrc@example.com", "netrc-key"},
      {"configured key with the netrc login", "", "conf-key", "netrc@example.com", "conf-key"},
      {"configured both", "conf@example.com", "conf-key", "conf@example.com", "conf-key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = configure(
        ProviderSettings{.Email = c.email, .APIKey = c.key, .URL = "https://api.stratova.com"},
        With(FakeEnv(Vars{{"NETRC_PATH", path}})));
    ASSERT_TRUE(config.ok()) << config.error().message();
    EXPECT_EQ((*config)->Email, c.want_email);
    EXPECT_EQ((*config)->APIKey, c.want_key);
  }
}

TEST(Configure, FirstRequestCarriesThePlatformHeaders) {
  fake::FakePlatform platform;
  fake::LogCapture log;
  auto config =
      configure(ProviderSettings{.Email = "user@example.com",
                                 .APIKey = "api-key-1234",
                                 .Headers = R"({"x-custom":"on","X-Two":"2"})",
                                 .URL = platform.URL()},
                With(FakeEnv(Vars{{"QV_LOG", "INFO"}, {"NETRC_PATH", "/nonexistent/netrc"}})));
  ASSERT_TRUE(config.ok()) << config.error().message();
  ASSERT_TRUE((*config)->Api->AccountInfo().ok());

  const auto sent = platform.Requests().at(0);
  EXPECT_EQ(sent.target, "/account");
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(sent.Header("User-Agent"), "stratova/v5 (linux; amd64) quorvane-provider-stratova/2.2.2");
#else
  EXPECT_EQ(sent.Header("User-Agent").rfind("stratova/v5 (", 0), 0u);
  EXPECT_TRUE(sent.Header("User-Agent").ends_with(") quorvane-provider-stratova/2.2.2"));
#endif
  EXPECT_EQ(sent.Header("Accept"), "application/vnd.stratova+json; version=3");
  EXPECT_EQ(sent.Header("Authorization"), "Basic dXNlckBleGFtcGxlLmNvbTphcGkta2V5LTEyMzQ=");
  EXPECT_EQ(sent.Header("X-Custom"), "on");
  EXPECT_EQ(sent.Header("X-Two"), "2");
  EXPECT_EQ(sent.Header("Request-Id").size(), 36u);

  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{
                "[INFO] Initializing Stratova provider",
                "[INFO] Stratova Client configured for user: user@example.com",
                "[DEBUG] Stratova provider initialized: {APIKey:xxx Email:user@example.com URL:" +
                    platform.URL() +
                    " Headers:xxx DebugHTTP:false PostAppCreateDelay:5 PostDomainCreateDelay:5 "
                    "PostSpaceCreateDelay:5}",
            }));
}

TEST(Configure, EmptyUrlLeavesEveryRequestFailing) {
  auto config =
      configure(ProviderSettings{}, With(FakeEnv(Vars{{"NETRC_PATH", "/nonexistent/netrc"}})));
  ASSERT_TRUE(config.ok()) << config.error().message();
  EXPECT_EQ((*config)->URL, "");
  auto account = (*config)->Api->AccountInfo();
  ASSERT_FALSE(account.ok());
  EXPECT_EQ(account.error().message(), "Get /account: unsupported protocol scheme \"\"");
}

// The provider block as the framework hands it over: defaults inserted.
TEST(ProviderConfigure, ReadsTheProviderBlock) {
  fake::FakePlatform platform;
  auto provider = Provider();
  auto schema = std::make_shared<framework::Schema>(provider->schema);
  const framework::Attribute* delays = schema->Find("delays");
  ASSERT_NE(delays, nullptr);
  ASSERT_TRUE(delays->HasBlock());
  const framework::Type block_type = delays->block->ImpliedType();
  using framework::Value;
  const Value block = Value::Object(block_type, {{"post_app_create_delay", Value::Int(0)},
                                                 {"post_space_create_delay", Value::Int(7)},
                                                 {"post_domain_create_delay", Value::Int(5)}});
  const Value config = Value::Object(
      schema->ImpliedType(), {{"email", Value::String("user@example.com")},
                              {"api_key", Value::String("k")},
                              {"headers", Value::String(R"({"X-A":"1"})")},
                              {"url", Value::String(platform.URL())},
                              {"delays", Value::List(block_type, {block})}});
  framework::ResourceData data(schema, Value::Null(schema->ImpliedType()), config);

  const ProviderSettings settings = settingsFromData(data);
  EXPECT_EQ(settings.Email, "user@example.com");
  EXPECT_EQ(settings.APIKey, "k");
  EXPECT_EQ(settings.URL, platform.URL());
  ASSERT_EQ(settings.Delays.size(), 1u);
  EXPECT_EQ(settings.Delays[0].PostAppCreateDelay, 0);
  EXPECT_EQ(settings.Delays[0].PostSpaceCreateDelay, 7);

  auto meta = providerConfigure(data, With(FakeEnv(Vars{{"NETRC_PATH", "/nonexistent/netrc"}})));
  ASSERT_TRUE(meta.ok()) << meta.error().message();
  const Config* c = meta->As<Config>();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->PostAppCreateDelay, 0);
  EXPECT_EQ(c->PostSpaceCreateDelay, 7);
  EXPECT_EQ(c->PostDomainCreateDelay, 5);
  EXPECT_EQ(c->Headers->Get("X-A"), "1");
  EXPECT_EQ(c->Api->URL, platform.URL());
}

}  // namespace
}  // namespace stratova
