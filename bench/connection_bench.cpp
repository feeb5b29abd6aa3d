// Connection reuse of the platform client's HTTP transport: bursts of 100
// concurrent requests through one transport against a local HTTP server that
// holds every answer of a burst until all of its requests have arrived (so
// they overlap whatever the machine's load: a request answered before the
// last one is sent would free its connection for another of the same burst,
// and the next burst would open what this one did not), counting the
// connections the server accepts in each burst. Target: none after the
// first burst. Against the real platform each new connection is a TCP and a
// TLS handshake.
//
//   connection_bench [BURSTS]
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "apiclient/curl_transport.h"
#include "base/mutex.h"
#include "support/fake_http_server.h"

int main(int argc, char** argv) {
  const int bursts = argc > 1 ? std::atoi(argv[1]) : 5;
  constexpr int kConcurrent = 100;
  struct {
    base::Mutex mu;
    int arrived QV_GUARDED_BY(mu) = 0;
  } requests;
  std::condition_variable all_arrived;
  fake::HttpServer server("127.0.0.1", 0, [&](const fake::ServerRequest&, fake::ServerResponse& r) {
    {
      base::MutexLock lock(requests.mu);
      const int burst = requests.arrived++ / kConcurrent;
      all_arrived.notify_all();
      // Bounded, so a transport that queues requests behind each other shows
      // as new connections or slowness, not as a hang.
      lock.AwaitFor(all_arrived, std::chrono::seconds(5), [&]() QV_REQUIRES(requests.mu) {
        return requests.arrived >= (burst + 1) * kConcurrent;
      });
    }
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = R"({"ok": true})";
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/apps/a";
  auto transport = apiclient::NewCurlTransport();

  int over_target = 0;
  for (int burst = 1; burst <= bursts; ++burst) {
    const int before = server.connections_accepted();
    std::vector<std::thread> calls;
    std::vector<int> failed(kConcurrent, 0);
    for (int i = 0; i < kConcurrent; ++i) {
      calls.emplace_back([&, i] {
        apiclient::Request request;
        request.Method = "GET";
        request.URL = url;
        auto answer = transport->RoundTrip(request);
        failed[static_cast<size_t>(i)] = !answer.ok() || answer->StatusCode != 200;
      });
    }
    for (auto& t : calls) t.join();
    int failures = 0;
    for (int f : failed) failures += f;
    const int opened = server.connections_accepted() - before;
    if (burst > 1 && opened > 0) ++over_target;
    std::printf("burst %d of %d concurrent requests: %d new connections%s%s\n", burst, kConcurrent,
                opened,
                burst == 1    ? ""
                : opened == 0 ? " (target 0: met)"
                              : " (target 0: OVER TARGET)",
                failures ? (", " + std::to_string(failures) + " failed").c_str() : "");
    if (failures) return 1;
  }
  std::printf("bursts after the first over target: %d\n", over_target);
  return 0;
}
