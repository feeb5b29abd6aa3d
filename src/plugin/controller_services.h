// The services around the provider: the sub-connection broker and the
// controller whose Shutdown ends the plug-in.
#pragma once

#include <condition_variable>

#include "base/mutex.h"
#include "plugin.grpc.pb.h"

namespace plugin {

// Accepts the broker stream and keeps it open until the host closes it or the
// server stops. This provider never opens sub-connections.
class BrokerService final : public ::plugin::GRPCBroker::Service {
 public:
  grpc::Status StartStream(grpc::ServerContext* context,
                           grpc::ServerReaderWriter<ConnInfo, ConnInfo>* stream) override;
};

// Records the host's Shutdown request; the serving routine waits for it.
class ControllerService final : public ::plugin::GRPCController::Service {
 public:
  grpc::Status Shutdown(grpc::ServerContext* context, const Empty* request,
                        Empty* response) override;

  // Blocks until Shutdown was called or `Stop` ends the wait.
  void WaitForShutdown();
  // Ends the wait without a Shutdown call (the server failed).
  void Stop();

 private:
  base::Mutex mu_;
  std::condition_variable cv_;
  bool stopped_ QV_GUARDED_BY(mu_) = false;
};

}  // namespace plugin
