// The qvplugin5.Provider gRPC service over a provider definition of the
// resource framework.
#pragma once

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/codegen/service_type.h>

#include <memory>

namespace framework {
struct Provider;
}

namespace plugin {

// Builds the service. The provider definition is shared by every call and
// read-only; the service may be called from many threads at once.
std::unique_ptr<grpc::Service> NewProviderService(std::shared_ptr<const framework::Provider> provider);

}  // namespace plugin
