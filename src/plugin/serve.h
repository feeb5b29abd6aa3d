// The plug-in's life from process start to exit: cookie check, version
// negotiation, listener, automatic mutual TLS, gRPC services, the handshake
// line, interrupts, and the controller's Shutdown.
#pragma once

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/codegen/service_type.h>

#include <functional>
#include <memory>

namespace framework {
struct Provider;
}

namespace plugin {

// The cookie the host puts in QV_PLUGIN_MAGIC_COOKIE; shared with the host.
inline constexpr const char* kMagicCookieKey = "QV_PLUGIN_MAGIC_COOKIE";
inline constexpr const char* kMagicCookieValue =
    "00b603a465aa13545ba28d2cc023825e291e8719ea9e08ae6f23c0bad5deb0e1";

// The largest message the server receives or sends. A host sends a whole
// state, configuration and plan in one message; an app with 100,000 config
// vars is about 10 MB of them, and gRPC's default of 4 MiB would refuse it.
inline constexpr int kMaxMessageBytes = 256 * 1024 * 1024;

// Builds the qvplugin5.Provider service; called once, after the handshake
// decisions are made, only when version 5 is served.
using ProviderServiceFactory = std::function<std::unique_ptr<grpc::Service>()>;

// The provider definition behind protocol version 4; called once, only when
// version 4 is served. Absent (or null), version 4 serves an empty provider.
using LegacyProviderFactory = std::function<std::shared_ptr<const framework::Provider>()>;

// Serves until the host shuts the plug-in down; returns the process exit status.
int Serve(const ProviderServiceFactory& make_provider_service,
          const LegacyProviderFactory& make_legacy_provider = {});

}  // namespace plugin
