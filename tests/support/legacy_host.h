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

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/mutex.h"
#include "plugin/legacy/mux.h"
#include "plugin/legacy/rpc.h"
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
  uint32_t dispensed_stream() const { return dispensed_; }

 private:
  LegacyHost() = default;
  std::shared_ptr<plugin::legacy::Session> session_;
  std::unique_ptr<plugin::legacy::CallClient> control_;
  std::unique_ptr<plugin::legacy::CallClient> plugin_;
  uint32_t dispensed_ = 0;
  base::Mutex mu_;
  std::condition_variable cv_;
  std::map<uint32_t, std::string> pipes_ QV_GUARDED_BY(mu_);
  std::vector<std::thread> readers_;
};

// The error diagnostics' summaries of a Plugin result, joined by "; " (empty
// when there is none).
std::string Errors(const nlohmann::json& result);

}  // namespace testsupport
