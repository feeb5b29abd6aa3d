// The start-up baseline: a gRPC server built and linked like the plug-in that
// listens on 127.0.0.1:0, prints one line and waits.
#include <grpcpp/grpcpp.h>

#include <cstdio>

int main() {
  grpc::ServerBuilder builder;
  int port = 0;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  std::printf("1|5|tcp|127.0.0.1:%d|grpc|\n", port);
  std::fflush(stdout);
  server->Wait();
}
