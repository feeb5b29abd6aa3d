// The host side of protocol version 4, for end-to-end tests: a multiplexed
// session to a started plug-in (inside mutual TLS when the plug-in turned it
// on), the control stream, the two pipe streams and the dispensed "Plugin"
// stream, each call a JSON request line answered by a JSON line.
//
//   auto host = testsupport::LegacyHost::Connect(*process);
//   ASSERT_TRUE(host.ok());
//   ASSERT_TRUE((*host)->Dispense());
//   nlohmann::json schema = (*host)->Plugin("GetSchema", nlohmann::json::object());
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "plugin/legacy/mux.h"
#include "plugin/legacy/rpc.h"
#include "support/fake_platform.h"
#include "support/host_harness.h"

namespace testsupport {

struct CallResult {
  bool answered = false;  // false: the stream ended before the answer
  nlohmann::json result;
  std::string error;
};

class LegacyHost {
 public:
  // Connects and opens the control stream and the two pipe streams, whose
  // bytes are collected from then on.
  static base::Result<std::unique_ptr<LegacyHost>> Connect(PluginProcess& process,
                                                           bool present_client_cert = true);
  ~LegacyHost();

  CallResult Control(const std::string& method, const nlohmann::json& argument = nullptr);
  // Dispense("provider"), then opens the stream it names; false on any failure.
  bool Dispense();
  // A call of the dispensed "Plugin" service ("Plugin." is prefixed).
  CallResult PluginCall(const std::string& operation, const nlohmann::json& argument);
  // The same, for a call that must answer without error: its result.
  nlohmann::json Plugin(const std::string& operation, const nlohmann::json& argument);

  // What arrived on a pipe stream (3: standard output, 5: standard error).
  std::string PipeBytes(uint32_t stream);
  bool WaitForPipe(uint32_t stream, const std::string& text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

  plugin::legacy::Session& session() { return *session_; }
  plugin::legacy::CallClient& control() { return *control_; }
  // The dispensed stream's client; only after Dispense() succeeded.
  plugin::legacy::CallClient& plugin() { return *plugin_; }
  uint32_t dispensed_stream() const { return dispensed_; }
  // The host's end of a pipe stream (3 or 5).
  std::shared_ptr<plugin::legacy::Stream> pipe_stream(uint32_t stream);

 private:
  LegacyHost() = default;
  std::shared_ptr<plugin::legacy::Session> session_;
  std::unique_ptr<plugin::legacy::CallClient> control_;
  std::unique_ptr<plugin::legacy::CallClient> plugin_;
  uint32_t dispensed_ = 0;
  base::Mutex mu_;
  std::condition_variable cv_;
  std::map<uint32_t, std::string> pipes_ QV_GUARDED_BY(mu_);
  std::map<uint32_t, std::shared_ptr<plugin::legacy::Stream>> pipe_streams_;
  std::vector<std::thread> readers_;
};

// The plug-in started as a host that does not offer version 5 starts it (with
// `versions` as PLUGIN_PROTOCOL_VERSIONS) and every log line on.
std::unique_ptr<PluginProcess> StartLegacy(bool mtls = false,
                                           std::optional<std::string> versions = "4",
                                           std::string binary = "");
// A connected host, or null (with the failure and the plug-in's standard
// error reported to the test).
std::unique_ptr<LegacyHost> ConnectLegacy(PluginProcess& process);
// A connected host with the provider dispensed and configured against
// `platform` (the provider block of provider_fixture.h), or null.
std::unique_ptr<LegacyHost> ConnectConfigured(PluginProcess& process,
                                              const fake::FakePlatform& platform);

// The bytes of a frame header, and of a whole data frame.
std::string FrameHeader(uint8_t version, uint8_t type, uint16_t flags, uint32_t stream,
                        uint32_t length);
std::string DataFrame(uint32_t stream, std::string_view payload);
// The flags alone on a window update of `stream` (open, finish, reset...).
std::string FlagsFrame(uint32_t stream, uint16_t flags);
// One request line with its line feed.
std::string RequestLine(const std::string& method, const nlohmann::json& argument, int64_t id);

// Both ends of a session over a loopback connection, in this process: the
// plug-in's side calls `on_open` for each stream the host's side opens.
struct LoopbackSessions {
  std::shared_ptr<plugin::legacy::Session> host;
  std::shared_ptr<plugin::legacy::Session> plugin;
};
LoopbackSessions ConnectLoopbackSessions(plugin::legacy::Session::OnOpen on_open);

// Whether `done` came to hold within `timeout`, checked every few
// milliseconds: for what another thread or process does without telling.
bool Eventually(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The answers `client`'s stream (one of `host`'s) carries until the plug-in
// finishes its direction, by id; nothing when the stream did not end within
// `timeout` (the host's session is then closed, so the reading returns).
std::optional<std::map<int64_t, nlohmann::json>> AnswersUntilTheEnd(
    LegacyHost& host, plugin::legacy::CallClient& client,
    std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A fake platform, the plug-in started for version 4 and a host configured
// against the platform (the plug-in lives as long as some host stays
// connected).
class ConfiguredLegacyTest : public ::testing::Test {
 protected:
  void SetUp() override;

  fake::FakePlatform platform_;
  std::unique_ptr<PluginProcess> process_;
  std::unique_ptr<LegacyHost> host_;
};

// The error diagnostics' summaries of a Plugin result, joined by "; " (empty
// when there is none).
std::string Errors(const nlohmann::json& result);

}  // namespace testsupport
