// The start-up baseline: a gRPC server built and linked like the plug-in that
// serves one service and the standard health service on 127.0.0.1, prints its
// handshake line and waits. A server that failed to start prints nothing and
// exits non-zero, so the benchmark never compares against a dead process.
// It also answers the platform benchmark's echoes, with the plug-in's message
// limits and memory settings, so an echo costs what a plug-in call carrying
// the same bytes cannot do without.
#include <grpcpp/grpcpp.h>

#include <cstdio>
#include <memory>

#include "platform/process.h"
#include "protocol_echo.grpc.pb.h"

namespace {

class EchoService final : public qvbench::Echo::Service {
  grpc::Status Echo(grpc::ServerContext*, const qvbench::EchoRequest* request,
                    qvbench::EchoResponse* response) override {
    response->mutable_payload()->assign(static_cast<size_t>(request->answer_size()), 'x');
    return grpc::Status::OK;
  }
};

}  // namespace

int main() {
  platform::KeepFreedMemoryForReuse();
  grpc::EnableDefaultHealthCheckService(true);
  EchoService echo;
  grpc::ServerBuilder builder;
  builder.RegisterService(&echo);
  builder.SetMaxReceiveMessageSize(256 << 20);
  builder.SetMaxSendMessageSize(256 << 20);
  int port = 0;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || port == 0) {
    std::fprintf(stderr, "the baseline server did not start\n");
    return 1;
  }
  if (auto* health = server->GetHealthCheckService()) health->SetServingStatus("", true);
  std::printf("1|5|tcp|127.0.0.1:%d|grpc|\n", port);
  std::fflush(stdout);
  server->Wait();
}
