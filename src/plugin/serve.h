// The plug-in's life from process start to exit: cookie check, version
// negotiation, listener, automatic mutual TLS, gRPC services, the handshake
// line, interrupts, and the controller's Shutdown.
#pragma once

#include <grpcpp/grpcpp.h>

#include <functional>
#include <memory>

namespace plugin {

// Builds the qvplugin5.Provider service; called once, after the handshake
// decisions are made, only when version 5 is served.
using ProviderServiceFactory = std::function<std::unique_ptr<grpc::Service>()>;

// Serves until the host shuts the plug-in down; returns the process exit status.
int Serve(const ProviderServiceFactory& make_provider_service);

}  // namespace plugin
