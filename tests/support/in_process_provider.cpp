#include "support/in_process_provider.h"

#include <chrono>

#include "plugin/provider_service.h"

namespace testsupport {

InProcessProvider::InProcessProvider(std::shared_ptr<const framework::Provider> provider)
    : service_(plugin::NewProviderService(std::move(provider))) {
  grpc::ServerBuilder builder;
  builder.RegisterService(service_.get());
  server_ = builder.BuildAndStart();
  // The server keeps gRPC's default message limits, as the plug-in's does.
  channel_ = server_->InProcessChannel(grpc::ChannelArguments());
  stub_ = qvplugin5::Provider::NewStub(channel_);
}

InProcessProvider::~InProcessProvider() {
  server_->Shutdown(std::chrono::system_clock::now());
  server_->Wait();
}

}  // namespace testsupport
