#include "support/legacy_host.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/listener.h"
#include "platform/socket.h"
#include "plugin/legacy/tls.h"
#include "support/provider_fixture.h"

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
      host->pipe_streams_[stream->id()] = stream;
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
  // A stream opened by someone else between the call and Open would shift the numbering and end
  // here.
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

std::shared_ptr<plugin::legacy::Stream> LegacyHost::pipe_stream(uint32_t stream) {
  auto it = pipe_streams_.find(stream);
  return it == pipe_streams_.end() ? nullptr : it->second;
}

std::string LegacyHost::PipeBytes(uint32_t stream) {
  base::MutexLock lock(mu_);
  return pipes_[stream];
}

bool LegacyHost::WaitForPipe(uint32_t stream, const std::string& text,
                             std::chrono::milliseconds timeout) {
  base::MutexLock lock(mu_);
  // Searches all the text collected so far, so a match that came before the call or was split over
  // two reads is found.
  return lock.AwaitFor(cv_, timeout, [&]() QV_REQUIRES(mu_) {
    return pipes_[stream].find(text) != std::string::npos;
  });
}

std::unique_ptr<PluginProcess> StartLegacy(bool mtls, std::optional<std::string> versions,
                                           std::string binary) {
  PluginOptions options;
  options.protocol_versions = std::move(versions);
  options.auto_mtls = mtls;
  options.binary = std::move(binary);
  options.env["QV_LOG"] = "TRACE";
  return PluginProcess::Start(options);
}

std::unique_ptr<LegacyHost> ConnectLegacy(PluginProcess& process) {
  auto host = LegacyHost::Connect(process);
  EXPECT_TRUE(host.ok()) << (host.ok() ? "" : host.error().message()) << "\n" << process.Stderr();
  return host.ok() ? std::move(*host) : nullptr;
}

std::unique_ptr<LegacyHost> ConnectConfigured(PluginProcess& process,
                                              const fake::FakePlatform& platform) {
  auto host = ConnectLegacy(process);
  if (!host) return nullptr;
  if (!host->Dispense()) {
    ADD_FAILURE() << "Dispense failed\n" << process.Stderr();
    return nullptr;
  }
  const json block = json::parse(ProviderBlock(platform, {}));
  const std::string errors = Errors(host->Plugin("Configure", {{"config", block}}));
  if (!errors.empty()) {
    ADD_FAILURE() << "Configure: " << errors;
    return nullptr;
  }
  return host;
}

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::optional<std::map<int64_t, json>> AnswersUntilTheEnd(LegacyHost& host, CallClient& client,
                                                          std::chrono::milliseconds timeout) {
  auto read = std::async(std::launch::async, [&client] {
    std::map<int64_t, json> answers;
    std::string line;
    while (client.ReadLine(&line)) {
      json answer = json::parse(line, nullptr, false);
      if (answer.is_object() && answer["id"].is_number_integer()) {
        answers[answer["id"].get<int64_t>()] = answer;
      }
    }
    return answers;
  });
  if (read.wait_for(timeout) != std::future_status::ready) {
    host.session().Close();
    read.wait();
    return std::nullopt;
  }
  return read.get();
}

void ConfiguredLegacyTest::SetUp() {
  process_ = StartLegacy();
  host_ = ConnectConfigured(*process_, platform_);
  ASSERT_TRUE(host_);
}

std::string FrameHeader(uint8_t version, uint8_t type, uint16_t flags, uint32_t stream,
                        uint32_t length) {
  plugin::legacy::FrameHeader h;
  h.version = version;
  h.type = type;
  h.flags = flags;
  h.stream = stream;
  h.length = length;
  return plugin::legacy::EncodeHeader(h);
}

std::string DataFrame(uint32_t stream, std::string_view payload) {
  return FrameHeader(0, static_cast<uint8_t>(plugin::legacy::FrameType::kData), 0, stream,
                     static_cast<uint32_t>(payload.size())) +
         std::string(payload);
}

std::string FlagsFrame(uint32_t stream, uint16_t flags) {
  return FrameHeader(0, static_cast<uint8_t>(plugin::legacy::FrameType::kWindowUpdate), flags,
                     stream, 0);
}

std::string RequestLine(const std::string& method, const json& argument, int64_t id) {
  return json({{"method", method}, {"params", json::array({argument})}, {"id", id}}).dump() + "\n";
}

LoopbackSessions ConnectLoopbackSessions(Session::OnOpen on_open) {
  auto listener = platform::Listener::Bind(0, 0);
  EXPECT_TRUE(listener.ok());
  EXPECT_TRUE(listener->Listen());
  const int client = platform::ConnectLoopback(listener->port());
  const int server = listener->Accept();
  LoopbackSessions p;
  p.plugin = Session::Start(plugin::legacy::NewSocketConn(server), Session::Side::kPlugin,
                            std::move(on_open));
  p.host = Session::Start(plugin::legacy::NewSocketConn(client), Session::Side::kHost, nullptr);
  return p;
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
