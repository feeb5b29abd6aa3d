// The qvplugin5.Provider gRPC service over a provider definition of the
// resource framework: a thin translation between the protocol messages and
// framework::Server, which holds every rule of the calls.
//
// No exception leaves a handler: one that escapes the framework becomes an
// error diagnostic naming the call (or the status INTERNAL for Stop, whose
// answer has no diagnostics), and is logged.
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
//
// A null definition is served as an empty provider: GetSchema answers an empty
// schema and every other call answers an error diagnostic.
std::unique_ptr<grpc::Service> NewProviderService(std::shared_ptr<const framework::Provider> provider);

}  // namespace plugin
