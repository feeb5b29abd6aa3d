// The plug-in's life through the real binary: refusal, negotiation, listener,
// mutual TLS, the services around the provider, interrupts and shutdown.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "health.grpc.pb.h"
#include "plugin.grpc.pb.h"
#include "qvplugin5.grpc.pb.h"
#include "plugin/serve.h"
#include "support/host_harness.h"
#include "support/sanitizers.h"

namespace {

using testsupport::PluginOptions;
using testsupport::PluginProcess;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Starts real plug-in processes with chosen options and environment variables and judges them from
// outside: by exit status, standard output, log records on standard error, and answers to gRPC
// calls or raw bytes on a socket. The usual path is Start, then the handshake that tells where the
// process listens, then Connect, whose channel goes to CheckHealth, ExpectServing or CallShutdown.
// Log text goes through Records and FindRecord, which turn it into JSON. While a process runs, a
// record must be waited for before it is looked up; once WaitForExit has returned, the tests read
// the text directly.
constexpr const char* kRefusal =
    "This binary is a plugin. These are not meant to be executed directly.\n"
    "Please execute the program that consumes these plugins, which will\n"
    "load any plugins automatically\n";

// Every structured record on standard error, parsed.
std::vector<nlohmann::json> Records(const std::string& stderr_text) {
  std::vector<nlohmann::json> out;
  std::istringstream in(stderr_text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] != '{') continue;
    // The false argument turns parse exceptions off: a line that is not valid JSON comes back as a
    // discarded value and is skipped, so one broken line does not end the test.
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(j);
  }
  return out;
}

// Gives the first record whose message equals msg exactly. With repeated messages, as for
// interrupts, the later ones are out of its reach and the caller has to walk through Records
// itself.
std::optional<nlohmann::json> FindRecord(const std::string& stderr_text, const std::string& msg) {
  for (auto& r : Records(stderr_text)) {
    if (r.value("@message", "") == msg) return r;
  }
  return std::nullopt;
}

// The record once it has reached the harness (standard error is read on its own
// thread, so a record the plug-in wrote may still be on its way).
std::optional<nlohmann::json> WaitForRecord(PluginProcess& p, const std::string& msg) {
  // The message is pasted between quotes without escaping and with no space after the colon, so
  // msg must be written as it appears inside the JSON text. The result of the wait is not used: if
  // the record never comes, FindRecord returns nullopt and the caller's assertion prints the log.
  p.WaitForStderr("\"@message\":\"" + msg + "\"");
  return FindRecord(p.Stderr(), msg);
}

// Returns the status instead of asserting on it, because the mutual TLS tests use the same call to
// show that a client is turned away. The five second deadline makes a server that never answers
// show up as a failed status rather than a hanging test.
grpc::Status CheckHealth(const std::shared_ptr<grpc::Channel>& channel, const std::string& service,
                         grpc::health::v1::HealthCheckResponse* response) {
  auto stub = grpc::health::v1::Health::NewStub(channel);
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 5s);
  grpc::health::v1::HealthCheckRequest request;
  request.set_service(service);
  return stub->Check(&ctx, request, response);
}

// A successful call is not enough, since a health service can answer properly and still report
// another state; both the status of the call and the state in the response are checked. The ASSERT
// leaves only this helper, and the calling test carries on.
void ExpectServing(const std::shared_ptr<grpc::Channel>& channel) {
  for (const char* service : {"", "plugin"}) {
    SCOPED_TRACE(service);
    grpc::health::v1::HealthCheckResponse response;
    grpc::Status status = CheckHealth(channel, service, &response);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(response.status(), grpc::health::v1::HealthCheckResponse::SERVING);
  }
}

// The tests that call this ignore the status it returns and judge the shutdown by the exit status
// of the process, so a reply cut off by the ending process does not matter to them.
grpc::Status CallShutdown(const std::shared_ptr<grpc::Channel>& channel) {
  auto stub = plugin::GRPCController::NewStub(channel);
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 5s);
  plugin::Empty request, response;
  return stub->Shutdown(&ctx, request, &response);
}

// Binds to port 0 on loopback, which makes the kernel choose an unused port, then reads the choice
// back with getsockname. The port is returned in host byte order, ready to be printed into an
// environment variable.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST(Refusal, WithoutTheRightCookieThePluginRefusesToStart) {
  struct Case {
    const char* name;
    std::optional<std::string> cookie;
  };
  const std::string right = plugin::kMagicCookieValue;
  // The last two cases share their beginning with the right value: one is cut to 63 characters,
  // the other has a 0 added. A comparison that looked only at a common prefix would let them
  // through.
  for (const Case& c : {Case{"missing", std::nullopt}, Case{"empty", ""},
                        Case{"wrong", std::string(64, 'a')}, Case{"prefix", right.substr(0, 63)},
                        Case{"longer", right + "0"}}) {
    SCOPED_TRACE(c.name);
    PluginOptions options;
    options.with_cookie = false;
    options.env[plugin::kMagicCookieKey] = c.cookie;
    auto p = PluginProcess::Start(options);
    EXPECT_EQ(p->WaitForExit(), 1);
    // Equality with the whole text also shows that no log record is written before the refusal.
    EXPECT_EQ(p->Stderr(), kRefusal);
    EXPECT_EQ(p->Stdout(), "");
  }
}

TEST(Negotiation, PicksTheHighestCommonVersionElseFour) {
  struct Case {
    std::optional<std::string> offered;
    std::string version, transport;
    std::string invalid_message;
  };
  // The order of the offer has no effect: "4,5" and "5,4" both give 5. An offer of 6 alone has
  // nothing in common with the plug-in and falls back to 4 over netrpc. Entries are not trimmed,
  // so " 5" counts as invalid and also ends at 4, while "abc,5" reports the bad entry and still
  // settles on 5.
  const Case cases[] = {
      {std::nullopt, "4", "netrpc", ""},
      {"", "4", "netrpc", ""},
      {"5", "5", "grpc", ""},
      {"4,5", "5", "grpc", ""},
      {"5,4", "5", "grpc", ""},
      {"4", "4", "netrpc", ""},
      {"6", "4", "netrpc", ""},
      {"abc,5", "5", "grpc", "server sent invalid plugin version \"abc\""},
      {" 5", "4", "netrpc", "server sent invalid plugin version \" 5\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered.value_or("<unset>"));
    PluginOptions options;
    options.protocol_versions = c.offered;
    auto p = PluginProcess::Start(options);
    auto h = p->handshake();
    EXPECT_EQ(h.core_version, "1");
    EXPECT_EQ(h.protocol_version, c.version);
    EXPECT_EQ(h.network, "tcp");
    EXPECT_THAT(h.address, ::testing::StartsWith("127.0.0.1:"));
    EXPECT_EQ(h.transport, c.transport);
    EXPECT_EQ(h.server_cert, "");
    // Has to come before the checks below. An invalid version is reported ahead of this record, so
    // once the record has arrived, the absence of a complaint means something.
    ASSERT_TRUE(p->WaitForStderr("plugin address"));
    // For "abc,5" the text must begin with the complaint about "abc" and then, with nothing
    // between, the brace of the first JSON record. Calling rfind with position 0 tests only the
    // start of the text.
    if (!c.invalid_message.empty()) {
      // Written before the loggers start, without a line feed.
      EXPECT_EQ(p->Stderr().rfind(c.invalid_message + "{", 0), 0u) << p->Stderr();
    } else {
      EXPECT_THAT(p->Stderr(), Not(HasSubstr("invalid plugin version")));
    }
  }
}

TEST(Handshake, IsTheOnlyLineOnStandardOutputAndFollowsTheAddressRecord) {
  auto p = PluginProcess::Start();
  auto line = p->HandshakeLine();
  ASSERT_TRUE(line);
  EXPECT_TRUE(RE2::FullMatch(*line, R"(1\|5\|tcp\|127\.0\.0\.1:\d+\|grpc\|\n)"))
      << *line;
  ExpectServing(p->Connect());
  // Compared after the health calls, so anything that serving them wrote to standard output would
  // show up here.
  EXPECT_EQ(p->Stdout(), *line);

  auto record = WaitForRecord(*p, "plugin address");
  ASSERT_TRUE(record) << p->Stderr();
  EXPECT_EQ((*record)["@level"], "debug");
  EXPECT_EQ((*record)["network"], "tcp");
  EXPECT_EQ((*record)["address"], p->handshake().address);
  EXPECT_TRUE(RE2::FullMatch((*record)["@timestamp"].get<std::string>(),
                              R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}(Z|[+-]\d\d:\d\d))"))
      << *record;
  // Keys in ascending order, as written on the line itself.
  const std::string text = p->Stderr();
  // Key order has to be read from the raw text, because nlohmann::json sorts the keys of an object
  // when it parses one and would hide a wrong order.
  const std::string first_line = text.substr(text.find("{\"@level\":\"debug\",\"@message\":\"plugin address\""));
  EXPECT_EQ(first_line.rfind("{\"@level\":\"debug\",\"@message\":\"plugin address\",\"@timestamp\":", 0), 0u);
  // The quotes around the key matter: the message "plugin address" holds the word too, but without
  // a quote directly before it, so the search lands on the key.
  EXPECT_LT(first_line.find("\"address\""), first_line.find("\"network\""));
}

TEST(Listener, PortVariablesSelectOrRefuseTheListener) {
  const int port = FreePort();
  struct Case {
    const char* name;
    std::optional<std::string> min, max;
    std::string error;  // empty: serves
    int expected_port = -1;
  };
  // The second case is 2 to the power of 31, one more than a signed 32-bit integer can hold. With
  // only the minimum set, the maximum counts as 0, so 10000 is already above it. Equal bounds form
  // a valid range of one port, which is how the test can foresee the exact address.
  const Case cases[] = {
      {"min not a number", "abc", std::nullopt,
       "Couldn't get value from PLUGIN_MIN_PORT: strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {"max out of 32-bit range", std::nullopt, "2147483648",
       "Couldn't get value from PLUGIN_MAX_PORT: strconv.ParseInt: parsing \"2147483648\": value "
       "out of range"},
      {"only min set", "10000", std::nullopt,
       "ENV_MIN_PORT value of 10000 is greater than PLUGIN_MAX_PORT value of 0"},
      {"empty range", "20001", "20000",
       "ENV_MIN_PORT value of 20001 is greater than PLUGIN_MAX_PORT value of 20000"},
      {"ports that cannot exist", "70000", "70010", "Couldn't bind plugin TCP listener"},
      {"min equal to max", std::to_string(port), std::to_string(port), "", port},
      {"only max set", std::nullopt, "1", "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PluginOptions options;
    options.env["PLUGIN_MIN_PORT"] = c.min;
    options.env["PLUGIN_MAX_PORT"] = c.max;
    auto p = PluginProcess::Start(options);
    if (!c.error.empty()) {
      // A listener that cannot be set up ends the process with status 0 and a logged error, unlike
      // the cookie refusal, which ends with 1.
      EXPECT_EQ(p->WaitForExit(), 0);
      EXPECT_EQ(p->Stdout(), "");
      auto record = FindRecord(p->Stderr(), "plugin init error");
      ASSERT_TRUE(record) << p->Stderr();
      EXPECT_EQ((*record)["@level"], "error");
      EXPECT_EQ((*record)["error"], c.error);
      continue;
    }
    auto h = p->handshake();
    // The default of -1 means that the case does not fix a port; serving is then the only thing
    // checked.
    if (c.expected_port >= 0) {
      EXPECT_EQ(h.address, "127.0.0.1:" + std::to_string(c.expected_port));
    }
    ExpectServing(p->Connect());
  }
}

TEST(Listener, APortInUseWithNoOtherChoiceFailsToBind) {
  // This process must stay alive until the second one has ended, since it is what keeps the port
  // taken. The second gets a range of just that port and so has nothing else to try.
  auto first = PluginProcess::Start();
  const std::string address = first->handshake().address;
  const std::string port = address.substr(address.find(':') + 1);
  PluginOptions options;
  options.env["PLUGIN_MIN_PORT"] = port;
  options.env["PLUGIN_MAX_PORT"] = port;
  auto second = PluginProcess::Start(options);
  EXPECT_EQ(second->WaitForExit(), 0);
  auto record = FindRecord(second->Stderr(), "plugin init error");
  ASSERT_TRUE(record) << second->Stderr();
  EXPECT_EQ((*record)["error"], "Couldn't bind plugin TCP listener");
}

// Fields of the server certificate announced in the handshake.
TEST(AutoMTLS, ServerCertificateHasTheRequiredFields) {
  PluginOptions options;
  options.auto_mtls = true;
  auto p = PluginProcess::Start(options);
  auto h = p->handshake();
  ASSERT_FALSE(h.server_cert.empty());
  // The certificate travels in the handshake as base64 without padding, so an equals sign must not
  // appear.
  EXPECT_EQ(h.server_cert.find('='), std::string::npos);
  EXPECT_TRUE(WaitForRecord(*p, "configuring server automatic mTLS"));

  const std::string pem = p->ServerCertPem();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(cert, nullptr);

  // The key is borrowed from the certificate and must not be freed here. The same holds for the
  // subject, the validity times and the serial number read below; the list of alternative names
  // and the BIGNUM are copies that the test frees.
  EVP_PKEY* key = X509_get0_pubkey(cert);
  char group[64] = {};
  size_t group_len = 0;
  EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, &group_len);
  EXPECT_STREQ(group, "secp521r1");

  char cn[64] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
  EXPECT_STREQ(cn, "localhost");
  // The search starts before the first entry, so a result of 0 means that the organization is the
  // first part of the subject.
  EXPECT_EQ(X509_NAME_get_index_by_NID(X509_get_subject_name(cert), NID_organizationName, -1), 0);
  // Subject and issuer are the same name, as in a self-signed certificate.
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)), 0);

  auto* sans = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(sans, nullptr);
  ASSERT_EQ(sk_GENERAL_NAME_num(sans), 1);
  GENERAL_NAME* san = sk_GENERAL_NAME_value(sans, 0);
  ASSERT_EQ(san->type, GEN_DNS);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(san->d.dNSName))),
            "localhost");
  GENERAL_NAMES_free(sans);

  // Exactly 1 is wanted: OpenSSL returns other nonzero values for certificates it accepts as a CA
  // on weaker grounds than the basic constraints extension.
  EXPECT_EQ(X509_check_ca(cert), 1);
  const uint32_t ku = X509_get_key_usage(cert);
  EXPECT_EQ(ku, static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT |
                                      KU_KEY_AGREEMENT | KU_KEY_CERT_SIGN));
  EXPECT_EQ(X509_get_extended_key_usage(cert), static_cast<uint32_t>(XKU_SSL_CLIENT | XKU_SSL_SERVER));

  // Valid from 30 seconds ago for 262,800 hours.
  int days = 0, seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert), X509_get0_notAfter(cert)), 1);
  // 262,800 hours are 10,950 days, or 946,080,000 seconds. The 30 seconds by which the start is
  // set back come on top, giving 946,080,030.
  EXPECT_EQ(int64_t{days} * 86400 + seconds, 262800LL * 3600 + 30);
  time_t now = time(nullptr);
  // X509_cmp_time returns 0 on error, so asking for a negative result also rules out a time that
  // could not be read.
  EXPECT_LT(X509_cmp_time(X509_get0_notBefore(cert), &now), 0);

  const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
  BIGNUM* bn = ASN1_INTEGER_to_BN(serial, nullptr);
  EXPECT_LE(BN_num_bits(bn), 128);
  EXPECT_FALSE(BN_is_negative(bn));
  BN_free(bn);
  X509_free(cert);
}

TEST(AutoMTLS, OnlyAClientWithTheHostCertificateIsServed) {
  PluginOptions options;
  options.auto_mtls = true;
  auto p = PluginProcess::Start(options);
  ExpectServing(p->Connect(/*present_client_cert=*/true));

  grpc::health::v1::HealthCheckResponse response;
  EXPECT_FALSE(CheckHealth(p->Connect(/*present_client_cert=*/false), "", &response).ok());
  // The TLS failure is logged through the plain logger, not left on a pipe.
  EXPECT_EQ(p->Stdout(), p->HandshakeLine().value_or(""));
}

TEST(AutoMTLS, AnUnparsableClientCertificateRefusesEveryClient) {
  PluginOptions options;
  options.auto_mtls = true;
  options.env["PLUGIN_CLIENT_CERT"] = "not a certificate";
  auto p = PluginProcess::Start(options);
  // The bad certificate does not stop the start: the handshake still comes, with a server
  // certificate in it. Only the clients are refused afterwards.
  auto h = p->handshake();
  EXPECT_FALSE(h.server_cert.empty());
  auto record = WaitForRecord(*p, "client cert provided but failed to parse");
  ASSERT_TRUE(record) << p->Stderr();
  EXPECT_EQ((*record)["@level"], "error");
  EXPECT_EQ((*record)["cert"], "not a certificate");
  grpc::health::v1::HealthCheckResponse response;
  EXPECT_FALSE(CheckHealth(p->Connect(), "", &response).ok());
}

TEST(AutoMTLS, AClientCertificateThatCannotBeLoggedAsJsonFallsBackToTheWarning) {
  if (testsupport::PluginRunsOnWindows()) {
    GTEST_SKIP() << "a Windows environment is UTF-16: bytes that are not UTF-8 cannot reach the "
                    "Windows program (Wine replaces them on the way)";
  }
  PluginOptions options;
  options.auto_mtls = true;
  options.env["PLUGIN_CLIENT_CERT"] = "\xff\xfe not UTF-8";
  auto p = PluginProcess::Start(options);
  p->handshake();
  auto record = WaitForRecord(*p, "client cert provided but failed to parse");
  ASSERT_TRUE(record) << p->Stderr();
  EXPECT_EQ((*record)["@warn"], "logging contained values that don't serialize to json");
  EXPECT_FALSE(record->contains("cert"));
}

TEST(Refusal, PipesThatCannotBeCreatedEndTheProcessWithStatusOne) {
  if (testsupport::kAddressSanitizer) {
    GTEST_SKIP() << "the sanitizer runtime itself needs more descriptors than the limit leaves";
  }
  if (testsupport::PluginRunsOnWindows()) {
    GTEST_SKIP() << "a limit on descriptors is a POSIX resource limit, which Wine itself cannot "
                    "start under";
  }
  PluginOptions options;
  // Room for the three standard handles and the loggers' copy of standard error only.
  options.command_prefix = {"/usr/bin/prlimit", "--nofile=4"};
  auto p = PluginProcess::Start(options);
  EXPECT_EQ(p->WaitForExit(), 1);
  EXPECT_EQ(p->Stdout(), "");
  EXPECT_THAT(p->Stderr(), ::testing::MatchesRegex("Error preparing plugin: .+\n"));
}

TEST(Broker, StreamIsAcceptedAndStaysOpenUntilTheHostClosesIt) {
  auto p = PluginProcess::Start();
  auto channel = p->Connect();
  auto stub = plugin::GRPCBroker::NewStub(channel);
  grpc::ClientContext ctx;
  auto stream = stub->StartStream(&ctx);
  plugin::ConnInfo info;
  info.set_service_id(1);
  info.set_network("tcp");
  info.set_address("127.0.0.1:1");
  ASSERT_TRUE(stream->Write(info));
  // Still open after a while: the plug-in neither answers nor closes it.
  ASSERT_TRUE(stream->Write(info));
  ASSERT_TRUE(stream->WritesDone());
  plugin::ConnInfo ignored;
  // Read returns false once the plug-in has ended its side without sending anything, and Finish
  // then gives the final status. The context has no deadline, so a plug-in that kept the stream
  // open after WritesDone would hang the test here.
  EXPECT_FALSE(stream->Read(&ignored));
  EXPECT_TRUE(stream->Finish().ok());
}

TEST(Interrupts, AreCountedLoggedAndIgnored) {
  auto p = PluginProcess::Start();
  auto channel = p->Connect();
  ExpectServing(channel);
  for (int i = 1; i <= 3; ++i) {
    p->Interrupt();
    // Each interrupt is waited for before the next is sent. A signal that is already pending is
    // not queued a second time, so three in a row could be counted as fewer.
    ASSERT_TRUE(p->WaitForStderr("\"count\":" + std::to_string(i))) << p->Stderr();
  }
  for (int i = 1; i <= 3; ++i) {
    bool found = false;
    for (auto& r : Records(p->Stderr())) {
      // Records of other kinds have no count; indexing them yields null, which equals no number,
      // so they simply do not match.
      if (r["@message"] == "plugin received interrupt signal, ignoring" && r["count"] == i) {
        EXPECT_EQ(r["@level"], "debug");
        found = true;
      }
    }
    EXPECT_TRUE(found) << i;
  }
  EXPECT_FALSE(p->WaitForExit(100ms));
  ExpectServing(channel);
}

TEST(Shutdown, EndsTheProcessWithStatusZero) {
  auto p = PluginProcess::Start();
  auto channel = p->Connect();
  ExpectServing(channel);
  // A broker stream in flight does not hold the process.
  auto stub = plugin::GRPCBroker::NewStub(channel);
  grpc::ClientContext ctx;
  auto stream = stub->StartStream(&ctx);
  plugin::ConnInfo info;
  ASSERT_TRUE(stream->Write(info));
  CallShutdown(channel);
  EXPECT_EQ(p->WaitForExit(5s), 0);
}

TEST(Shutdown, DoesNotWaitForACallBlockedInALongWait) {
  PluginOptions options;
  options.binary = QV_TEST_PLUGIN_BINARY;
  auto p = PluginProcess::Start(options);
  auto channel = p->Connect();
  // The call has no deadline, so nothing on the client's side can end it. Between the start of
  // this thread and its join the test uses only EXPECT: an ASSERT that failed would return early
  // and destroy a thread not yet joined, which terminates the whole test program.
  std::thread blocked([channel] {
    auto stub = qvplugin5::Provider::NewStub(channel);
    grpc::ClientContext ctx;
    qvplugin5::Stop::Request request;
    qvplugin5::Stop::Response response;
    grpc::Status status = stub->Stop(&ctx, request, &response);
    EXPECT_FALSE(status.ok());  // cancelled by the shutdown, never answered
  });
  std::this_thread::sleep_for(200ms);  // let the call reach its handler
  CallShutdown(channel);
  EXPECT_EQ(p->WaitForExit(10s), 0);
  blocked.join();
}

TEST(StandInPipes, OutputWrittenToTheStandardHandlesNeverBlocksAndReachesTheLog) {
  PluginOptions options;
  options.binary = QV_TEST_PLUGIN_BINARY;
  auto p = PluginProcess::Start(options);
  const std::string handshake = p->HandshakeLine().value_or("");
  auto stub = qvplugin5::Provider::NewStub(p->Connect());
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 20s);
  qvplugin5::GetProviderSchema::Request request;
  qvplugin5::GetProviderSchema::Response response;
  // 1 MiB to each handle: far beyond what an unread pipe holds.
  ASSERT_TRUE(stub->GetSchema(&ctx, request, &response).ok());
  EXPECT_EQ(p->Stdout(), handshake);
  EXPECT_TRUE(p->WaitForStderr("[DEBUG] plugin stdout: xxx"));
  EXPECT_TRUE(p->WaitForStderr("[DEBUG] plugin stderr: xxx"));
}

// The bytes on the wire, written out: a ping (type 2, flag open, value 7) is
// answered by a ping with the acknowledge flag and the same value. Standard
// input plays no part: the plug-in ends when the host's connection closes.
TEST(LegacyVersion, AnsweredFrameByFrameUntilTheHostsConnectionCloses) {
  PluginOptions options;
  options.protocol_versions = "4";
  auto p = PluginProcess::Start(options);
  auto h = p->handshake();
  ASSERT_EQ(h.transport, "netrpc");
  p->CloseStdin();
  EXPECT_FALSE(p->WaitForExit(100ms));
  const int port = std::stoi(h.address.substr(h.address.find(':') + 1));
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string ping("\x00\x02\x00\x01\x00\x00\x00\x00\x00\x00\x00\x07", 12);
  ASSERT_EQ(::write(fd, ping.data(), ping.size()), 12);
  std::string answer(12, '\0');
  size_t got = 0;
  while (got < answer.size()) {
    ssize_t n = ::read(fd, answer.data() + got, answer.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  EXPECT_EQ(answer, std::string("\x00\x02\x00\x02\x00\x00\x00\x00\x00\x00\x00\x07", 12));
  EXPECT_FALSE(p->WaitForExit(100ms));
  ::close(fd);
  EXPECT_EQ(p->WaitForExit(5s), 0);
}

}  // namespace
