#include "plugin/serve.h"

#include <grpc/support/log.h>
#include <grpcpp/health_check_service_interface.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "base/log.h"
#include "platform/interrupts.h"
#include "platform/listener.h"
#include "platform/process.h"
#include "platform/stdio.h"
#include "plugin/auto_mtls.h"
#include "plugin/controller_services.h"
#include "plugin/legacy/server.h"
#include "plugin/negotiation.h"
#include "plugin/structured_log.h"

namespace plugin {
namespace {

// How long Shutdown may take to cancel the calls in flight before the process
// ends without waiting for their handlers (one may sit in a 20-minute wait).
constexpr auto kShutdownGrace = std::chrono::seconds(1);

void WriteStderr(std::string_view text) { base::WriteAll(2, text); }

void RouteGrpcLogs() {
  gpr_set_log_function([](gpr_log_func_args* args) {
    const char* level = "[DEBUG]";
    if (args->severity == GPR_LOG_SEVERITY_ERROR) level = "[ERROR]";
    if (args->severity == GPR_LOG_SEVERITY_INFO) level = "[INFO]";
    base::Logf("{} grpc: {}", level, args->message);
  });
}

// The certificates of automatic mTLS: a fresh server certificate and the pool
// of client certificates the host sent.
TlsIdentity ConfigureAutoMTLS(const std::string& client_cert_pem, std::string* cert_field) {
  StructuredLog(LogLevel::kInfo, "configuring server automatic mTLS");
  std::string pool = ParseCertificatePool(client_cert_pem);
  if (pool.empty()) {
    StructuredLog(LogLevel::kError, "client cert provided but failed to parse",
                  {{"cert", client_cert_pem}});
    // An empty pool must refuse every client. gRPC cannot take an empty pool,
    // so trust a throwaway authority whose key is gone: nobody can present a
    // certificate it signed.
    auto throwaway = GenerateCertificate();
    if (throwaway.ok()) pool = throwaway->cert_pem;
  }
  auto cert = GenerateCertificate();
  if (!cert.ok()) {
    StructuredLog(LogLevel::kError, "failed to generate client certificate",
                  {{"error", cert.error()}});
    std::abort();
  }
  if (cert->cert_pem.empty() || cert->key_pem.empty()) {
    StructuredLog(LogLevel::kError, "failed to parse client certificate");
    std::abort();
  }
  *cert_field = Base64NoPadding(cert->der);
  return TlsIdentity{cert->cert_pem, cert->key_pem, pool};
}

// The TLS side of the gRPC server.
std::shared_ptr<grpc::ServerCredentials> GrpcCredentials(const TlsIdentity& identity) {
  grpc::SslServerCredentialsOptions options(
      GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  options.pem_root_certs = identity.trusted_pem;
  options.pem_key_cert_pairs.push_back({identity.key_pem, identity.cert_pem});
  return grpc::SslServerCredentials(options);
}

void WatchInterruptsAndIgnore() {
  auto count = std::make_shared<std::atomic<int64_t>>(0);
  platform::WatchInterrupts([count] {
    const int64_t n = ++*count;
    StructuredLog(LogLevel::kDebug, "plugin received interrupt signal, ignoring", {{"count", n}});
  });
}

void WriteHandshake(int version, int port, const std::string& transport,
                    const std::string& cert_field) {
  const std::string line = fmt::format("1|{}|tcp|127.0.0.1:{}|{}|{}\n", version, port, transport,
                                       cert_field);
  base::WriteAll(1, line);
}

}  // namespace

int Serve(const ProviderServiceFactory& make_provider_service,
          const LegacyProviderFactory& make_legacy_provider) {
  platform::WriteStandardStreamsAsBytes();
  if (platform::GetEnv(kMagicCookieKey) != kMagicCookieValue) {
    WriteStderr(
        "This binary is a plugin. These are not meant to be executed directly.\n"
        "Please execute the program that consumes these plugins, which will\n"
        "load any plugins automatically\n");
    return 1;
  }

  platform::KeepFreedMemoryForReuse();

  const int version = NegotiateProtocolVersion(platform::GetEnv("PLUGIN_PROTOCOL_VERSIONS"),
                                               [](const std::string& m) { WriteStderr(m); });

  // Both loggers keep the real standard error, whatever happens to handle 2 later.
  const int real_stderr = platform::DuplicateStderr();
  if (real_stderr >= 0) base::SetLogFd(real_stderr);
  RouteGrpcLogs();

  // Version 4 hands the host copies of what reaches the pipes.
  auto copies = version == kProtocolVersionLegacy ? std::make_shared<legacy::PipeCopies>()
                                                  : nullptr;
  auto pipes = platform::StandInPipes::Create(
      [copies](std::string_view line) {
        base::Logf("[DEBUG] plugin stdout: {}", line);
        if (copies) copies->Copy(legacy::kStdoutStream, std::string(line) + "\n");
      },
      [copies](std::string_view line) {
        base::Logf("[DEBUG] plugin stderr: {}", line);
        if (copies) copies->Copy(legacy::kStderrStream, std::string(line) + "\n");
      });
  if (!pipes.ok()) {
    WriteStderr("Error preparing plugin: " + pipes.error().message() + "\n");
    return 1;
  }

  auto range = ReadPortRange(platform::GetEnv("PLUGIN_MIN_PORT"),
                             platform::GetEnv("PLUGIN_MAX_PORT"));
  base::Result<platform::Listener> listener =
      range.ok() ? platform::Listener::Bind(range->min, range->max)
                 : base::Result<platform::Listener>(range.error());
  if (!listener.ok()) {
    StructuredLog(LogLevel::kError, "plugin init error", {{"error", listener.error()}});
    return 0;
  }
  const int port = listener->port();

  std::string cert_field;
  std::optional<TlsIdentity> tls;
  const std::string client_cert = platform::GetEnv("PLUGIN_CLIENT_CERT");
  if (!client_cert.empty()) tls = ConfigureAutoMTLS(client_cert, &cert_field);

  if (version == kProtocolVersionLegacy) {
    legacy::LegacyServeConfig config;
    config.provider = make_legacy_provider ? make_legacy_provider() : nullptr;
    config.pipes = copies;
    if (tls) {
      auto context = legacy::TlsContext::ForServer(*tls);
      if (!context.ok()) {
        StructuredLog(LogLevel::kError, "protocol init", {{"error", context.error()}});
        return 0;
      }
      config.tls = std::move(*context);
    }
    if (!listener->Listen()) {
      StructuredLog(LogLevel::kError, "plugin init error",
                    {{"error", base::Error::New("Couldn't bind plugin TCP listener")}});
      return 0;
    }
    StructuredLog(LogLevel::kDebug, "plugin address",
                  {{"address", fmt::format("127.0.0.1:{}", port)}, {"network", "tcp"}});
    WriteHandshake(version, port, "netrpc", cert_field);
    WatchInterruptsAndIgnore();
    pipes->RedirectStandardHandles();
    // Until the host's Quit, or until it went away (its last connection
    // closed); standard input is the host's to choose and plays no part. The
    // listener is already listening: the host may connect as soon as it has
    // read the handshake.
    legacy::ServeLegacy(std::move(*listener), std::move(config));
  }

  std::shared_ptr<grpc::ServerCredentials> credentials =
      tls ? GrpcCredentials(*tls) : grpc::InsecureServerCredentials();
  grpc::EnableDefaultHealthCheckService(true);
  BrokerService broker;
  ControllerService controller;
  std::unique_ptr<grpc::Service> provider = make_provider_service();
  grpc::ServerBuilder builder;
  builder.RegisterService(&broker);
  builder.RegisterService(&controller);
  builder.RegisterService(provider.get());
  builder.SetMaxReceiveMessageSize(kMaxMessageBytes);
  builder.SetMaxSendMessageSize(kMaxMessageBytes);
  // Where the system chooses the port (the range holds 0, as it does when
  // unset), gRPC has it choose one too: the probe's port, once given back,
  // may be taken by any other socket (an outgoing connection's local port
  // among them) before the server binds it, and serving would fail.
  const bool system_chooses = range->min <= 0 && range->max >= 0;
  int bound_port = 0;
  builder.AddListeningPort(fmt::format("127.0.0.1:{}", system_chooses ? 0 : port), credentials,
                           &bound_port);
  // The probe socket held the port until now; the server binds it itself.
  listener->Close();
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || bound_port == 0) {
    StructuredLog(LogLevel::kError, "protocol init",
                  {{"error", fmt::format("error registering \"provider\": cannot serve on "
                                         "127.0.0.1:{}",
                                         port)}});
    return 0;
  }
  if (auto* health = server->GetHealthCheckService()) {
    health->SetServingStatus("", true);
    health->SetServingStatus("plugin", true);
  }

  StructuredLog(LogLevel::kDebug, "plugin address",
                {{"address", fmt::format("127.0.0.1:{}", bound_port)}, {"network", "tcp"}});
  WriteHandshake(version, bound_port, "grpc", cert_field);
  WatchInterruptsAndIgnore();
  pipes->RedirectStandardHandles();

  controller.WaitForShutdown();

  // Not graceful: a deadline already past cancels every call in flight. The
  // handlers of those calls may still be running; do not wait for them longer
  // than the grace, the host has already been told the calls failed.
  auto stopped = std::async(std::launch::async, [&server] {
    server->Shutdown(std::chrono::system_clock::now());
  });
  stopped.wait_for(kShutdownGrace);
  platform::ExitNow(0);
}

}  // namespace plugin
