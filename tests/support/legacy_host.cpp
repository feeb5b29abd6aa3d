#include "support/legacy_host.h"

#include <gtest/gtest.h>

#include "plugin/legacy/tls.h"

namespace testsupport {

using nlohmann::json;
using plugin::legacy::CallClient;
using plugin::legacy::Session;

base::Result<std::unique_ptr<LegacyHost>> LegacyHost::Connect(PluginProcess& process,
                                                              bool present_client_cert) {
  Handshake h = process.handshake();
  const size_t colon = h.address.rfind(':');
  if (h.protocol_version != "4" || colon == std::string::npos) {
    return base::Error::New("the handshake announced no version-4 address: " + h.address);
  }
  const int port = std::stoi(h.address.substr(colon + 1));
  std::shared_ptr<plugin::legacy::TlsContext> tls;
  if (!h.server_cert.empty()) {
    plugin::TlsIdentity identity;
    if (present_client_cert) {
      identity.cert_pem = process.host_cert_pem();
      identity.key_pem = process.host_key_pem();
    }
    identity.trusted_pem = process.ServerCertPem();
    auto context = plugin::legacy::TlsContext::ForClient(identity);
    if (!context.ok()) return context.error();
    tls = std::move(*context);
  }
  auto conn = plugin::legacy::DialLoopback(port, tls.get());
  if (!conn.ok()) return conn.error();
  std::unique_ptr<LegacyHost> host(new LegacyHost());
  host->session_ = Session::Start(std::move(*conn), Session::Side::kHost, nullptr);
  auto control = host->session_->Open();
  if (!control) return base::Error::New("cannot open the control stream");
  host->control_ = std::make_unique<CallClient>(control);
  {
    for (int i = 0; i < 2; ++i) {
      auto stream = host->session_->Open();
      if (!stream) return base::Error::New("cannot open a pipe stream");
      LegacyHost* self = host.get();
      host->readers_.emplace_back([self, stream] {
        char buf[4096];
        for (;;) {
          const size_t got = stream->Read(buf, sizeof buf);
          if (got == 0) return;
          {
            base::MutexLock lock(self->mu_);
            self->pipes_[stream->id()].append(buf, got);
          }
          self->cv_.notify_all();
        }
      });
    }
  }
  return host;
}

LegacyHost::~LegacyHost() {
  if (session_) session_->Close();
  for (auto& t : readers_) t.join();
}

namespace {

CallResult Run(CallClient& client, const std::string& method, const json& argument) {
  CallResult r;
  r.answered = client.Call(method, argument, &r.result, &r.error);
  return r;
}

}  // namespace

CallResult LegacyHost::Control(const std::string& method, const json& argument) {
  return Run(*control_, method, argument);
}

bool LegacyHost::Dispense() {
  CallResult r = Control("Dispenser.Dispense", "provider");
  if (!r.answered || !r.error.empty() || !r.result.is_number_unsigned()) return false;
  dispensed_ = r.result.get<uint32_t>();
  // The plug-in names the number of the host's next stream.
  auto stream = session_->Open();
  if (!stream || stream->id() != dispensed_) return false;
  plugin_ = std::make_unique<CallClient>(stream);
  return true;
}

CallResult LegacyHost::PluginCall(const std::string& operation, const json& argument) {
  if (!plugin_) return CallResult{};
  return Run(*plugin_, "Plugin." + operation, argument);
}

json LegacyHost::Plugin(const std::string& operation, const json& argument) {
  CallResult r = PluginCall(operation, argument);
  EXPECT_TRUE(r.answered) << operation << ": the stream ended";
  EXPECT_EQ(r.error, "") << operation;
  return r.result;
}

std::string LegacyHost::PipeBytes(uint32_t stream) {
  base::MutexLock lock(mu_);
  return pipes_[stream];
}

bool LegacyHost::WaitForPipe(uint32_t stream, const std::string& text,
                             std::chrono::milliseconds timeout) {
  base::MutexLock lock(mu_);
  return lock.AwaitFor(cv_, timeout, [&]() QV_REQUIRES(mu_) {
    return pipes_[stream].find(text) != std::string::npos;
  });
}

std::string Errors(const json& result) {
  std::string out;
  if (!result.is_object() || !result.contains("diagnostics")) return out;
  for (const auto& d : result["diagnostics"]) {
    if (d.value("severity", "") != "error") continue;
    if (!out.empty()) out += "; ";
    out += d.value("summary", "");
  }
  return out;
}

}  // namespace testsupport
