#include "plugin/provider_service.h"

#include "qvplugin5.grpc.pb.h"

namespace plugin {
namespace {

// Placeholder until the framework adapter lands: announces an empty schema.
class ProviderService final : public qvplugin5::Provider::Service {
 public:
  grpc::Status GetSchema(grpc::ServerContext*, const qvplugin5::GetProviderSchema::Request*,
                         qvplugin5::GetProviderSchema::Response* response) override {
    response->mutable_provider()->mutable_block();
    return grpc::Status::OK;
  }
};

}  // namespace

std::unique_ptr<grpc::Service> NewProviderService(std::shared_ptr<const framework::Provider>) {
  return std::make_unique<ProviderService>();
}

}  // namespace plugin
