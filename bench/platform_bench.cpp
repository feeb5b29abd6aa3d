// Platform answers at scale, through the real binary over gRPC against the
// fake platform served over HTTP, for a stratova_app with 1,000, 10,000 and
// 100,000 config vars:
// - ReadResource of the app against a plain libcurl client that makes the
//   same GETs as the read (replayed from the fake platform's request log,
//   with the same headers) on one kept-alive connection: the floor of what
//   fetching the answers costs. Medians of alternating runs; target: the read
//   at most 1.3 times the floor.
// - ApplyResourceChange of the app's create: the peak resident memory it adds
//   to a freshly configured plug-in process (VmHWM of /proc/<pid>/status
//   against VmRSS before the call), per byte of the configuration the host
//   sends (its MessagePack). Target: at most 10.
// - Beside the read, for where its time goes: a gRPC echo of the same bytes
//   (the read's request, an answer of its answer's size) by a minimal gRPC
//   server in a process of its own, the least any plug-in answering over
//   gRPC pays on top of the floor.
//
//   platform_bench [ROUNDS [VARS]]   (ROUNDS of the 100,000-var read; smaller sizes
//   run more; VARS measures that one size only, with ROUNDS * 10 rounds, for
//   profiling the plug-in at one size)
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "framework/codec.h"
#include "protocol_echo.grpc.pb.h"
#include "support/fake_platform.h"
#include "support/host.h"
#include "support/host_harness.h"
#include "support/provider_fixture.h"

namespace {

using testsupport::ConfiguredProvider;
using testsupport::Host;

constexpr double kReadTarget = 1.3;
constexpr double kBytesPerConfigByteTarget = 10.0;

// A configuration of `vars` config vars shaped like the end-to-end test's.
std::string AppConfig(int vars) {
  std::string entries;
  char entry[64];
  for (int i = 0; i < vars; ++i) {
    std::snprintf(entry, sizeof entry, "%s\"VAR_%06d\": \"value-%06d\"", i ? ", " : "", i, i);
    entries += entry;
  }
  return R"({"name": "bench-app", "region": "eu", "config_vars": {)" + entries + "}}";
}

// A kilobyte figure of /proc/<pid>/status ("VmRSS", "VmHWM"); 0 if missing.
long StatusKiB(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return 0;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A plug-in started and configured against `platform`, with the logging a
// host's ordinary run has (no traffic dumps).
struct Plugin {
  explicit Plugin(fake::FakePlatform& platform) {
    testsupport::ProviderFixtureOptions options;
    options.env["QV_LOG"] = std::nullopt;
    if (!provider.Start(platform, options)) {
      std::fprintf(stderr, "the plug-in did not start: %s\n", provider.process().Stderr().c_str());
      std::exit(1);
    }
  }
  ~Plugin() { (void)provider.StopAndScanForSecrets(); }
  Host& host() { return provider.host(); }
  ConfiguredProvider provider;
};

// The create of the app: planned by one plug-in, applied by `applier`.
struct Create {
  qvplugin5::ApplyResourceChange::Request request;
  qvplugin5::ApplyResourceChange::Response response;
};

Create PlanCreate(Host& host, const std::string& config) {
  const testsupport::HostSchema* schema = host.ResourceSchema("stratova_app");
  auto config_value = testsupport::ConfigValue(schema->block, config);
  const framework::Value prior = framework::Value::Null(schema->type);
  auto planned = testsupport::PlanResource(host, "stratova_app", prior, config);
  if (!config_value.ok() || !planned.ok() || !planned->diagnostics.empty()) {
    std::fprintf(stderr, "the plan of the create failed\n");
    std::exit(1);
  }
  Create c;
  c.request.set_type_name("stratova_app");
  c.request.mutable_prior_state()->set_msgpack(framework::EncodeMsgpack(prior));
  c.request.mutable_planned_state()->set_msgpack(framework::EncodeMsgpack(planned->planned));
  c.request.mutable_config()->set_msgpack(framework::EncodeMsgpack(*config_value));
  return c;
}

void Apply(Host& host, Create& c) {
  grpc::Status status =
      host.stub().ApplyResourceChange(Host::Context().get(), c.request, &c.response);
  if (!status.ok() || c.response.diagnostics_size() != 0 || !c.response.has_new_state()) {
    std::fprintf(stderr, "the apply of the create failed: %s %s\n", status.error_message().c_str(),
                 c.response.diagnostics_size() ? c.response.diagnostics(0).summary().c_str() : "");
    std::exit(1);
  }
}

bool ReadInto(Host& host, const qvplugin5::ReadResource::Request& request,
              qvplugin5::ReadResource::Response* response) {
  grpc::Status status = host.stub().ReadResource(Host::Context().get(), request, response);
  return status.ok() && response->diagnostics_size() == 0 && response->has_new_state();
}

bool Read(Host& host, const qvplugin5::ReadResource::Request& request) {
  qvplugin5::ReadResource::Response response;
  return ReadInto(host, request, &response);
}

size_t Discard(char*, size_t size, size_t n, void* received) {
  *static_cast<size_t*>(received) += size * n;
  return size * n;
}

// The plain client: the recorded GETs, one after the other, on one handle.
class CurlFloor {
 public:
  CurlFloor(std::string base_url, std::vector<fake::RecordedRequest> gets)
      : base_url_(std::move(base_url)), gets_(std::move(gets)), handle_(curl_easy_init()) {
    for (const auto& get : gets_) {
      curl_slist* list = nullptr;
      for (const auto& [name, value] : get.headers) {
        if (name == "Host" || name == "host") continue;
        list = curl_slist_append(list, (name + ": " + value).c_str());
      }
      headers_.push_back(list);
    }
  }
  ~CurlFloor() {
    for (curl_slist* list : headers_) curl_slist_free_all(list);
    curl_easy_cleanup(handle_);
  }

  // Every GET answered 200; the answer bytes received in `bytes`.
  bool Fetch(size_t* bytes) {
    *bytes = 0;
    for (size_t i = 0; i < gets_.size(); ++i) {
      const std::string url = base_url_ + gets_[i].target;
      curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
      curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_[i]);
      curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, Discard);
      curl_easy_setopt(handle_, CURLOPT_WRITEDATA, bytes);
      curl_easy_setopt(handle_, CURLOPT_NOPROXY, "*");
      long code = 0;
      if (curl_easy_perform(handle_) != CURLE_OK) return false;
      curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &code);
      if (code != 200) return false;
    }
    return true;
  }

 private:
  std::string base_url_;
  std::vector<fake::RecordedRequest> gets_;
  std::vector<curl_slist*> headers_;
  CURL* handle_;
};

// The minimal gRPC server, answering echoes.
struct EchoServer {
  EchoServer() {
    testsupport::PluginOptions options;
    options.binary = QV_ECHO_SERVER;
    process = testsupport::PluginProcess::Start(options);
    if (!process || process->handshake().address.empty()) {
      std::fprintf(stderr, "the echo server did not start\n");
      std::exit(1);
    }
    stub = qvbench::Echo::NewStub(process->Connect());
  }
  bool Echo(const qvbench::EchoRequest& request) {
    qvbench::EchoResponse response;
    return stub->Echo(Host::Context().get(), request, &response).ok();
  }
  std::unique_ptr<testsupport::PluginProcess> process;
  std::unique_ptr<qvbench::Echo::Stub> stub;
};

struct SizeResult {
  int vars = 0;
  double read_seconds = 0, floor_seconds = 0, echo_seconds = 0;
  size_t answer_bytes = 0;
  size_t config_bytes = 0;
  long apply_peak_bytes = 0;
};

SizeResult Measure(EchoServer& echo_server, int vars, int rounds) {
  SizeResult r;
  r.vars = vars;
  fake::FakePlatform platform(fake::FakePlatformOptions{.release_pending_polls = 0});
  const std::string config = AppConfig(vars);

  // The plan in one process, the apply in a fresh one: the apply's peak is
  // its own, not memory an earlier call left in the heap.
  Create create;
  {
    Plugin planner(platform);
    create = PlanCreate(planner.host(), config);
  }
  r.config_bytes = create.request.config().msgpack().size();
  Plugin plugin(platform);
  // A first platform call loads libcurl and its TLS libraries, a cost of
  // any first call whatever the app's size; a small app's create pays it here.
  {
    Create small = PlanCreate(plugin.host(), R"({"name": "warm-up", "region": "eu"})");
    Apply(plugin.host(), small);
  }
  const pid_t pid = plugin.provider.process().pid();
  const long before_kib = StatusKiB(pid, "VmRSS");
  Apply(plugin.host(), create);
  r.apply_peak_bytes = (StatusKiB(pid, "VmHWM") - before_kib) * 1024;

  qvplugin5::ReadResource::Request read;
  read.set_type_name("stratova_app");
  *read.mutable_current_state() = create.response.new_state();
  read.set_private_(create.response.private_());

  // One read to learn its GETs, which the plain client then repeats, and the
  // size of its answer, which the echo then sends.
  platform.ClearRequests();
  qvplugin5::ReadResource::Response first;
  if (!ReadInto(plugin.host(), read, &first)) {
    std::fprintf(stderr, "the read of %d vars failed\n", vars);
    std::exit(1);
  }
  qvbench::EchoRequest echo;
  echo.set_a(read.current_state().msgpack());
  echo.set_answer_size(static_cast<int64_t>(first.ByteSizeLong()));
  std::vector<fake::RecordedRequest> gets;
  for (auto& request : platform.Requests()) {
    if (request.method == "GET") gets.push_back(std::move(request));
  }
  CurlFloor floor(platform.URL(), gets);
  if (!floor.Fetch(&r.answer_bytes)) {
    std::fprintf(stderr, "the plain client's GETs failed\n");
    std::exit(1);
  }

  std::vector<double> reads, floors, echoes;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (!Read(plugin.host(), read)) std::exit(1);
    reads.push_back(Seconds(std::chrono::steady_clock::now() - start));
    size_t bytes = 0;
    start = std::chrono::steady_clock::now();
    if (!floor.Fetch(&bytes)) std::exit(1);
    floors.push_back(Seconds(std::chrono::steady_clock::now() - start));
    start = std::chrono::steady_clock::now();
    if (!echo_server.Echo(echo)) std::exit(1);
    echoes.push_back(Seconds(std::chrono::steady_clock::now() - start));
  }
  r.read_seconds = Median(reads);
  r.floor_seconds = Median(floors);
  r.echo_seconds = Median(echoes);
  std::string lines;
  for (const auto& get : gets) lines += " " + get.target;
  std::printf("%d vars: GETs%s (%zu answer bytes), %d rounds\n", vars, lines.c_str(),
              r.answer_bytes, rounds);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::vector<std::pair<int, int>> sizes{
      {1000, rounds * 10}, {10000, rounds * 3}, {100000, rounds}};
  if (argc > 2) sizes = {{std::max(1, std::atoi(argv[2])), rounds * 10}};
  EchoServer echo_server;
  std::vector<SizeResult> results;
  for (const auto& [vars, size_rounds] : sizes) {
    results.push_back(Measure(echo_server, vars, size_rounds));
  }
  int over = 0;
  for (const SizeResult& r : results) {
    const double ratio = r.read_seconds / r.floor_seconds;
    const double per_byte =
        static_cast<double>(r.apply_peak_bytes) / static_cast<double>(r.config_bytes);
    over += (ratio > kReadTarget) + (per_byte > kBytesPerConfigByteTarget);
    std::printf(
        "%6d vars: read %.2f ms, libcurl floor %.2f ms, ratio %.2f (target at most %.1f)%s; "
        "apply create peak RSS added %ld bytes for a %zu-byte configuration: %.2f per byte "
        "(target at most %.0f)%s\n",
        r.vars, r.read_seconds * 1e3, r.floor_seconds * 1e3, ratio, kReadTarget,
        ratio <= kReadTarget ? "" : "  OVER TARGET", r.apply_peak_bytes, r.config_bytes, per_byte,
        kBytesPerConfigByteTarget, per_byte <= kBytesPerConfigByteTarget ? "" : "  OVER TARGET");
  }
  for (const SizeResult& r : results) {
    const double own = r.read_seconds - r.floor_seconds - r.echo_seconds;
    std::printf(
        "%6d vars: read %.2f ms = libcurl floor %.2f + gRPC echo of the same bytes %.2f + the "
        "plug-in's own work %.2f; read against floor and echo: %.2f\n",
        r.vars, r.read_seconds * 1e3, r.floor_seconds * 1e3, r.echo_seconds * 1e3, own * 1e3,
        r.read_seconds / (r.floor_seconds + r.echo_seconds));
  }
  std::printf("figures over target: %d\n", over);
  curl_global_cleanup();
  return 0;
}
