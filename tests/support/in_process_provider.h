// A provider definition served by the real qvplugin5.Provider service inside
// the test process, reached over an in-process gRPC channel: every request and
// answer is serialised exactly as between host and plug-in, without a child
// process or a port.
#pragma once

#include <grpcpp/grpcpp.h>

#include <memory>

#include "qvplugin5.grpc.pb.h"

namespace framework {
struct Provider;
}

namespace testsupport {

class InProcessProvider {
 public:
  // `provider` may be null (the service then serves no definition).
  explicit InProcessProvider(std::shared_ptr<const framework::Provider> provider);
  ~InProcessProvider();  // shuts the server down; channels must not be used after it

  InProcessProvider(const InProcessProvider&) = delete;
  InProcessProvider& operator=(const InProcessProvider&) = delete;

  std::shared_ptr<grpc::Channel> channel() const { return channel_; }
  qvplugin5::Provider::Stub& stub() { return *stub_; }

 private:
  std::unique_ptr<grpc::Service> service_;
  std::unique_ptr<grpc::Server> server_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<qvplugin5::Provider::Stub> stub_;
};

}  // namespace testsupport
