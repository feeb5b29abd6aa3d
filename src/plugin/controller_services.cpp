#include "plugin/controller_services.h"

namespace plugin {

grpc::Status BrokerService::StartStream(grpc::ServerContext*,
                                        grpc::ServerReaderWriter<ConnInfo, ConnInfo>* stream) {
  ConnInfo info;
  while (stream->Read(&info)) {
    // Nothing to broker: this provider never dials or accepts sub-connections.
  }
  return grpc::Status::OK;
}

grpc::Status ControllerService::Shutdown(grpc::ServerContext*, const Empty*, Empty*) {
  // Stopping the server from inside one of its own handlers deadlocks, so the
  // serving routine does it once this handler has returned.
  Stop();
  return grpc::Status::OK;
}

void ControllerService::WaitForShutdown() {
  base::MutexLock lock(mu_);
  lock.Await(cv_, [this]() QV_REQUIRES(mu_) { return stopped_; });
}

void ControllerService::Stop() {
  {
    base::MutexLock lock(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
}

}  // namespace plugin
