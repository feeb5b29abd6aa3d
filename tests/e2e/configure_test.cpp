// Provider configuration through the real binary: what the first platform
// request of a configured plug-in carries, depending on the provider block,
// the environment and a netrc file; and the configure errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "plugin.grpc.pb.h"
#include "support/fake_platform.h"
#include "support/host.h"
#include "support/host_harness.h"
#include "support/provider_fixture.h"

namespace {

using testsupport::Host;
using testsupport::PluginOptions;
using testsupport::PluginProcess;
using ::testing::HasSubstr;

// Starts a plug-in process with a chosen environment, configures it from a JSON block, and judges
// the outcome by the first request the fake platform records or by the error that configure
// returns. FirstRequest chains the steps for most of the successful cases, and leaves the process
// running so that a test can still read its stderr. The expected values are worked out here, apart
// from the plug-in: the Basic credentials, the User-Agent and the shape of the request ID. The
// User-Agent follows the macros this test is compiled with, so test and plug-in must be built for
// the same system and architecture.
std::string Base64(const std::string& text) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Whole groups of three bytes become four characters: "key" gives "a2V5". Adding 2 to i, instead
  // of subtracting from the size, avoids unsigned wrap-around for texts shorter than two bytes.
  for (; i + 2 < text.size(); i += 3) {
    // The casts matter where char is signed: a byte of 0x80 or more would otherwise be
    // sign-extended and spill over the other bytes.
    const uint32_t n = (uint8_t(text[i]) << 16) | (uint8_t(text[i + 1]) << 8) | uint8_t(text[i + 2]);
    for (int s : {18, 12, 6, 0}) out += kAlphabet[(n >> s) & 63];
  }
  // One byte is left. Its 8 bits fill two characters, the second padded with zero bits: "a" gives
  // "YQ==".
  if (i + 1 == text.size()) {
    const uint32_t n = uint8_t(text[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == text.size()) {
    // Two bytes are left. Their 16 bits fill three characters: "ab" gives "YWI=".
    const uint32_t n = (uint8_t(text[i]) << 16) | (uint8_t(text[i + 1]) << 8);
    for (int s : {18, 12, 6}) out += kAlphabet[(n >> s) & 63];
    out += "=";
  }
  return out;
}

// Canonical lower-case text of a random (version 4, RFC 4122 variant) UUID.
bool IsVersion4UUID(const std::string& text) {
  // Checked first, so that indexes 14 and 19 below are within the text.
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  // Index 14 holds the version digit. Index 19 opens the fourth group, and its top two bits must
  // be 10, which leaves the hex digits 8, 9, a and b.
  return text[14] == '4' && std::string("89ab").find(text[19]) != std::string::npos;
}

std::string UserAgent() {
#if defined(_WIN32)
  const std::string native_os = "windows";
#elif defined(__APPLE__)
  const std::string native_os = "darwin";
#else
  const std::string native_os = "linux";
#endif
  // The plug-in names the system it was built for.
  const std::string os = testsupport::PluginRunsOnWindows() ? "windows" : native_os;
#if defined(__aarch64__)
  const std::string arch = "arm64";
#else
  const std::string arch = "amd64";
#endif
  return "stratova/v5 (" + os + "; " + arch + ") quorvane-provider-stratova/2.2.2";
}

class ConfigureTest : public ::testing::Test {
 protected:
  void SetUp() override { platform_.CreateApp("existing-app"); }

  // Starts the plug-in, configures it with `block`, reads the app data source
  // once, and returns the first request the platform saw.
  fake::RecordedRequest FirstRequest(const std::string& block, PluginOptions options = {}) {
    process_ = PluginProcess::Start(options);
    host_ = std::make_unique<Host>(*process_);
    auto configured = host_->Configure(block);
    // A non-fatal check, because the ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(configured);
    host_->ReadDataSource("stratova_app", R"({"name": "existing-app"})");
    auto requests = platform_.Requests();
    // front() on an empty vector is undefined, so a missing request is reported together with the
    // plug-in's stderr and an empty record is returned.
    if (requests.empty()) {
      ADD_FAILURE() << "the platform saw no request; stderr:\n" << process_->Stderr();
      return {};
    }
    return requests.front();
  }

  // Members are destroyed in reverse order: the host before the process it refers to, and both
  // before the platform the plug-in sends its requests to.
  fake::FakePlatform platform_;
  std::unique_ptr<PluginProcess> process_;
  std::unique_ptr<Host> host_;
};

TEST_F(ConfigureTest, FirstRequestCarriesThePlatformHeadersAndBasicAuthentication) {
  const std::string block = R"({"url": ")" + platform_.URL() +
                            R"(", "email": "user@example.com", "api_key": "key-123"})";
  fake::RecordedRequest first = FirstRequest(block);
  EXPECT_EQ(first.method, "GET");
  // One of the app's lookups, which go out at once.
  EXPECT_THAT(first.path, ::testing::StartsWith("/apps/existing-app"));
  EXPECT_EQ(first.Header("User-Agent"), UserAgent());
  EXPECT_EQ(first.Header("Accept"), "application/vnd.stratova+json; version=3");
  EXPECT_EQ(first.Header("Authorization"), "Basic " + Base64("user@example.com:key-123"));
  EXPECT_TRUE(IsVersion4UUID(first.Header("Request-Id"))) << first.Header("Request-Id");
  EXPECT_TRUE(process_->WaitForStderr("[INFO] Stratova Client configured for user: user@example.com"));
  // Without QV_LOG the traffic is not dumped, and the key appears nowhere.
  EXPECT_THAT(process_->Stderr(), Not(HasSubstr("key-123")));
}

TEST_F(ConfigureTest, EnvironmentSuppliesEverySettingAndHeadersWinOverThePlatformOnes) {
  PluginOptions options;
  options.env["STRATOVA_API_URL"] = platform_.URL();
  options.env["STRATOVA_EMAIL"] = "env@example.com";
  options.env["STRATOVA_API_KEY"] = "env-key";
  // In a raw literal \t stays two characters. The JSON decoder of the plug-in turns them into one
  // tab, which is what the request must carry.
  options.env["STRATOVA_HEADERS"] =
      R"({"x-request-source": "ci\tjob", "accept": "application/custom"})";
  fake::RecordedRequest first = FirstRequest("{}", options);
  EXPECT_EQ(first.Header("Authorization"), "Basic " + Base64("env@example.com:env-key"));
  // A tab is the one control character a header value may hold.
  EXPECT_EQ(first.Header("X-Request-Source"), "ci\tjob");
  EXPECT_EQ(first.Header("Accept"), "application/custom");
}

TEST_F(ConfigureTest, NetrcEntryForTheAPIHostWithItsPortGivesTheCredentials) {
  // Cuts off the scheme and keeps host and port, the form in which the second netrc entry names
  // its machine.
  const std::string host_port = platform_.URL().substr(std::string("http://").size());
  // The process ID keeps test processes running at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("qv-netrc-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto netrc = dir / "netrc";
  // The entry without a port comes first and holds wrong credentials, so a lookup that ignored the
  // port would pick it and fail the test. The temporary stream closes at the end of the statement,
  // so the file is complete before the plug-in starts.
  std::ofstream(netrc) << "machine 127.0.0.1 login wrong password wrong\n"
                       << "machine " << host_port << " login netrc@example.com password netrc-key\n";
  PluginOptions options;
  options.env["NETRC_PATH"] = netrc.string();
  // The configured key wins over the netrc password; the login stays.
  fake::RecordedRequest first =
      FirstRequest(R"({"url": ")" + platform_.URL() + R"(", "api_key": "configured-key"})", options);
  EXPECT_EQ(first.Header("Authorization"), "Basic " + Base64("netrc@example.com:configured-key"));
  std::filesystem::remove_all(dir);
}

TEST_F(ConfigureTest, ANetrcFileInTheHomeFolderFoundThroughUserprofileGivesTheCredentials) {
  // Without HOME the home folder is USERPROFILE (on Windows the usual case).
  // The entry names this platform's port, so no other plug-in that shares
  // the folder (the Windows programs under Wine) takes it.
  const std::string host_port = platform_.URL().substr(std::string("http://").size());
  const auto given = std::filesystem::temp_directory_path() / ("qv-home-" + std::to_string(::getpid()));
  const std::filesystem::path home = testsupport::PluginHomeDirectory(given.string());
  std::filesystem::create_directories(home);
  const auto netrc = home / testsupport::PluginNetrcFileName();
  std::ofstream(netrc) << "machine " << host_port << " login home@example.com password home-key\n";
  PluginOptions options;
  options.env["HOME"] = std::nullopt;
  options.env["USERPROFILE"] = given.string();
  fake::RecordedRequest first = FirstRequest(R"({"url": ")" + platform_.URL() + R"("})", options);
  EXPECT_EQ(first.Header("Authorization"), "Basic " + Base64("home@example.com:home-key"));
  std::filesystem::remove(netrc);
  std::filesystem::remove_all(given);
}

TEST_F(ConfigureTest, APasswordInTheURLIsMaskedInLogLinesAndErrors) {
  const std::string host_port = platform_.URL().substr(std::string("http://").size());
  PluginOptions options;
  options.env["QV_LOG"] = "DEBUG";
  process_ = PluginProcess::Start(options);
  host_ = std::make_unique<Host>(*process_);
  ASSERT_TRUE(host_->Configure(R"({"url": "http://user:url-s3cret@)" + host_port + R"("})"));
  // missing-app was not created, so the read fails and its error has to quote the request URL, the
  // place where the password could leak.
  EXPECT_TRUE(host_->ReadDataSource(
      "stratova_app", R"({"name": "missing-app"})", nullptr,
      "Get http://user:xxxxx@" + host_port + "/apps/missing-app: Couldn't find that app."));
  EXPECT_TRUE(process_->WaitForStderr("URL:http://user:xxxxx@" + host_port + " Headers:xxx"));
  EXPECT_THAT(process_->Stderr(), Not(HasSubstr("url-s3cret")));
}

struct ConfigureErrorCase {
  const char* name;
  std::string block;
  std::string message;
  std::map<std::string, std::optional<std::string>> env = {};
  // A text of the input that neither the error nor the log may hold.
  std::string secret = {};
};

void ExpectConfigureErrors(const std::vector<ConfigureErrorCase>& cases) {
  for (const ConfigureErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto process = PluginProcess::Start({.env = c.env});
    Host host(*process);
    auto configured = host.Configure(c.block);
    EXPECT_FALSE(configured);
    EXPECT_THAT(std::string(configured.message()), HasSubstr(c.message));
    if (c.secret.empty()) continue;
    EXPECT_THAT(std::string(configured.message()), Not(HasSubstr(c.secret)));
    // Everything the plug-in wrote is in once it has exited.
    auto controller = plugin::GRPCController::NewStub(process->Connect());
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    plugin::Empty request, response;
    (void)controller->Shutdown(&ctx, request, &response);
    EXPECT_TRUE(process->WaitForExit());
    EXPECT_TRUE(testsupport::ScanForSecrets(process->Stderr(), {c.secret}));
  }
}

TEST(ConfigureErrors, AreReportedAsOneErrorDiagnostic) {
  const auto dir = std::filesystem::temp_directory_path() / ("qv-netrc-words-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string two_words = (dir / "two-words").string();
  std::ofstream(two_words) << "machine api.stratova.com login u password s3cret-first s3cret-second\n";
  ExpectConfigureErrors({
      // A file or setting that does not parse is told by where it broke and
      // what kind of token was there: the text there is a password or a
      // header's value.
      {"a netrc password of two words", "{}",
       ": line 1, column 56: unknown token (expected machine, default, login, password, "
       "account or macdef)",
       {{"NETRC_PATH", two_words}}, "s3cret-second"},
      {"a header value without its closing quote", R"({"headers": "{\"X-Token\": \"s3cret-open"})",
       "headers: [json.exception.parse_error.101] parse error at line 1, column 25: syntax error "
       "while parsing value - invalid string: missing closing quote",
       {}, "s3cret-open"},
      {"an unquoted header value from the environment", "{}",
       "headers: [json.exception.parse_error.101] parse error at line 1, column 13: syntax error "
       "while parsing value - invalid literal",
       {{"STRATOVA_HEADERS", R"({"X-Token": s3cret-bare})"}}, "s3cret-bare"},
      {"headers not an object of strings", R"({"headers": "[1, 2]"})",
       "json: cannot unmarshal array into an object of header strings"},
      {"header value not a string", R"({"headers": "{\"X-A\": 1}"})",
       R"(json: cannot unmarshal number into the header value of "X-A")"},
      {"header value with a line break", R"({"headers": "{\"X-A\": \"a\\r\\nInjected: yes\"}"})",
       R"(headers: the value of header "X-A" holds a carriage return)"},
      {"header value with a control character", R"({"headers": "{\"X-A\": \"a\\u0001b\"}"})",
       R"(headers: the value of header "X-A" holds the control character 0x01)"},
      {"header value with DEL", R"({"headers": "{\"X-A\": \"a\\u007fb\"}"})",
       R"(headers: the value of header "X-A" holds the control character 0x7f)"},
      {"header name with a control character", R"({"headers": "{\"X\\u0001A\": \"a\"}"})",
       R"(headers: the header name "X\x01A" holds the control character 0x01)"},
      {"Transfer-Encoding", R"({"headers": "{\"Transfer-Encoding\": \"chunked\"}"})",
       R"(headers: the header "Transfer-Encoding" cannot be configured: it controls how the request itself is sent)"},
      {"Host in lower case", R"({"headers": "{\"host\": \"other.example\"}"})",
       R"(headers: the header "host" cannot be configured: it controls how the request itself is sent)"},
      {"Content-Length", R"({"headers": "{\"Content-Length\": \"0\"}"})",
       R"(headers: the header "Content-Length" cannot be configured: it controls how the request itself is sent)"},
      {"Connection", R"({"headers": "{\"Connection\": \"close\"}"})",
       R"(headers: the header "Connection" cannot be configured: it controls how the request itself is sent)"},
      {"headers nested deeper than 64 levels",
       R"({"headers": "{\"X-A\": )" + std::string(65, '[') + std::string(65, ']') + R"(}"})",
       "headers: value nested deeper than 64 levels"},
      {"negative delay", R"({"delays": [{"post_app_create_delay": -1}]})",
       "expected delays.0.post_app_create_delay to be at least (0), got -1"},
  });
  std::filesystem::remove_all(dir);
}

TEST(ConfigureErrors, ANetrcFileThatIsNotARegularFileIsRefused) {
  if (testsupport::PluginRunsOnWindows()) {
    GTEST_SKIP() << "FIFOs and /dev/zero are POSIX objects: Wine shows the Windows program "
                    "neither as what it is";
  }
  // Anything but a regular file as the netrc file is refused without reading
  // it: a FIFO would block configure, /dev/zero fill its memory.
  const auto dir = std::filesystem::temp_directory_path() / ("qv-netrc-fifo-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string fifo = (dir / "netrc").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ExpectConfigureErrors({
      {"netrc file a FIFO", "{}", "the netrc file at \"" + fifo + "\" is not a regular file",
       {{"NETRC_PATH", fifo}}},
      {"netrc file a device", "{}", R"(the netrc file at "/dev/zero" is not a regular file)",
       {{"NETRC_PATH", "/dev/zero"}}},
  });
  std::filesystem::remove_all(dir);
}

}  // namespace
