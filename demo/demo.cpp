// The demo: starts the plug-in as the host does, shows the handshake, checks
// health, lists the types its schema announces and shuts it down.
//
//   quorvane-demo [PLUGIN_BINARY]
#include <iostream>
#include <map>

#include "health.grpc.pb.h"
#include "plugin.grpc.pb.h"
#include "qvplugin5.grpc.pb.h"
#include "support/host_harness.h"

namespace {

using namespace std::chrono_literals;

void Section(const std::string& title) { std::cout << "\n== " << title << "\n"; }

std::chrono::system_clock::time_point Soon() { return std::chrono::system_clock::now() + 10s; }

}  // namespace

int main(int argc, char** argv) {
  testsupport::PluginOptions options;
  if (argc > 1) options.binary = argv[1];

  Section("Starting the plug-in as the host does");
  auto plugin = testsupport::PluginProcess::Start(options);
  auto line = plugin->HandshakeLine();
  if (!line) {
    std::cerr << "the plug-in sent no handshake; its standard error:\n" << plugin->Stderr();
    return 1;
  }
  std::cout << "handshake: " << *line;
  auto channel = plugin->Connect();

  Section("Health");
  auto health = grpc::health::v1::Health::NewStub(channel);
  for (const char* service : {"", "plugin"}) {
    grpc::ClientContext ctx;
    ctx.set_deadline(Soon());
    grpc::health::v1::HealthCheckRequest request;
    request.set_service(service);
    grpc::health::v1::HealthCheckResponse response;
    grpc::Status status = health->Check(&ctx, request, &response);
    std::cout << "service \"" << service << "\": "
              << (status.ok() ? grpc::health::v1::HealthCheckResponse::ServingStatus_Name(
                                    response.status())
                              : "error: " + status.error_message())
              << "\n";
  }

  Section("Types announced by the schema");
  auto provider = qvplugin5::Provider::NewStub(channel);
  grpc::ClientContext ctx;
  ctx.set_deadline(Soon());
  qvplugin5::GetProviderSchema::Response schema;
  grpc::Status status = provider->GetSchema(&ctx, {}, &schema);
  if (!status.ok()) {
    std::cerr << "GetSchema failed: " << status.error_message() << "\n";
    return 1;
  }
  for (const auto& d : schema.diagnostics()) std::cout << "diagnostic: " << d.summary() << "\n";
  // Protocol maps have no order; sort for a stable listing.
  std::map<std::string, int64_t> resources;
  for (const auto& [name, s] : schema.resource_schemas()) resources[name] = s.version();
  std::map<std::string, int64_t> data_sources;
  for (const auto& [name, s] : schema.data_source_schemas()) data_sources[name] = s.version();
  std::cout << "provider configuration attributes: " << schema.provider().block().attributes_size()
            << "\n";
  std::cout << "resource types (" << resources.size() << "):\n";
  for (const auto& [name, version] : resources) {
    std::cout << "  " << name << " (schema version " << version << ")\n";
  }
  std::cout << "data sources (" << data_sources.size() << "):\n";
  for (const auto& [name, version] : data_sources) std::cout << "  " << name << "\n";

  Section("Shutdown");
  auto controller = plugin::GRPCController::NewStub(channel);
  grpc::ClientContext shutdown_ctx;
  shutdown_ctx.set_deadline(Soon());
  plugin::Empty empty;
  controller->Shutdown(&shutdown_ctx, empty, &empty);
  auto exit_status = plugin->WaitForExit(10s);
  std::cout << "plug-in exited with status " << (exit_status ? std::to_string(*exit_status) : "?")
            << "\n";
  return exit_status == 0 ? 0 : 1;
}
