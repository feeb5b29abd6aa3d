// Platform answers at scale, through the real binary over gRPC against the
// fake platform served over HTTP, for a stratova_app with 1,000, 10,000 and
// 100,000 config vars:
// - ReadResource of the app against its floor: a plain libcurl client that
//   makes the read's requests (replayed from the fake platform's request log,
//   with the same headers, on kept-alive connections) in the read's steps
//   (the existence check, then the buildpacks and config vars at once, as the
//   read makes them), plus a gRPC echo of the read's request and of an answer
//   of its answer's size by a minimal gRPC server in a process of its own
//   (with the plug-in's message limits and memory settings): what any plug-in
//   that fetches the answers and takes in and sends back the state over gRPC
//   pays. Medians of alternating runs; targets: the read at most 1.2 times
//   the floor at every size, the plug-in's own work (the read less the
//   floor) at most 0.5 ms at 10,000 vars. Beside them, the CPU time the
//   plug-in's threads used per read (their schedstat; libcurl's included).
// - The walk over the managed maps (framework::StringMapEntriesNamedIn: the
//   config vars the state manages against every var of the app's answer), in
//   process, per entry: when every var is managed (the usual) and when one is
//   not (the named ones copied into a map of their own). Target: at most 10 ns
//   per entry.
// - ApplyResourceChange of the app's create: the peak resident memory it adds
//   to a freshly configured plug-in process (VmHWM of /proc/<pid>/status,
//   reset before the call, against VmRSS before it), per byte of the
//   configuration the host sends (its MessagePack). Target: at most 10.
//
//   platform_bench [ROUNDS [VARS [PLUGIN]]]   (ROUNDS of the 100,000-var read;
//   smaller sizes run more; VARS measures that one size only, with ROUNDS * 10
//   rounds, for profiling the plug-in at one size, 0 every size; PLUGIN another
//   build of the plug-in to measure instead)
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/codec.h"
#include "framework/string_map_builder.h"
#include "protocol_echo.grpc.pb.h"
#include "support/fake_platform.h"
#include "support/host.h"
#include "support/host_harness.h"
#include "support/provider_fixture.h"

namespace {

using testsupport::ConfiguredProvider;
using testsupport::Host;

constexpr double kReadTarget = 1.2;        // times the floor: libcurl plus the echo
constexpr double kOwnWorkTarget = 0.5e-3;  // seconds, at kOwnWorkVars
constexpr int kOwnWorkVars = 10000;
constexpr double kWalkTarget = 10e-9;  // seconds per entry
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

// The CPU time the threads of process `pid` have used so far (their
// schedstat), in seconds.
double ProcessCpuSeconds(pid_t pid) {
  double total = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream schedstat(task.path() / "schedstat");
    double ns = 0;
    if (schedstat >> ns) total += ns * 1e-9;
  }
  return total;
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
// The plug-in binary measured: this build's unless named.
std::string g_plugin_binary;

struct Plugin {
  explicit Plugin(fake::FakePlatform& platform) {
    testsupport::ProviderFixtureOptions options;
    options.binary = g_plugin_binary;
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

// The plain client: the recorded requests in steps, the requests of a step at
// once (each on a connection of its own, as the plug-in's client makes them),
// a step once the one before it has its answers. One multi handle keeps the
// connections alive from one step and one fetch to the next.
class CurlFloor {
 public:
  CurlFloor(std::string base_url, std::vector<std::vector<fake::RecordedRequest>> steps)
      : base_url_(std::move(base_url)), steps_(std::move(steps)), multi_(curl_multi_init()) {
    size_t widest = 0;
    for (const auto& step : steps_) {
      widest = std::max(widest, step.size());
      auto& lists = headers_.emplace_back();
      for (const auto& request : step) {
        curl_slist* list = nullptr;
        for (const auto& [name, value] : request.headers) {
          if (name == "Host" || name == "host") continue;
          list = curl_slist_append(list, (name + ": " + value).c_str());
        }
        lists.push_back(list);
      }
    }
    for (size_t i = 0; i < widest; ++i) handles_.push_back(curl_easy_init());
  }
  ~CurlFloor() {
    for (auto& lists : headers_) {
      for (curl_slist* list : lists) curl_slist_free_all(list);
    }
    for (CURL* handle : handles_) curl_easy_cleanup(handle);
    curl_multi_cleanup(multi_);
  }

  // Every request answered 200; the answer bytes received in `bytes`.
  bool Fetch(size_t* bytes) {
    *bytes = 0;
    for (size_t s = 0; s < steps_.size(); ++s) {
      const auto& step = steps_[s];
      std::vector<std::string> urls;
      for (size_t i = 0; i < step.size(); ++i) {
        urls.push_back(base_url_ + step[i].target);
        CURL* h = handles_[i];
        curl_easy_setopt(h, CURLOPT_URL, urls.back().c_str());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers_[s][i]);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, bytes);
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
        curl_multi_add_handle(multi_, h);
      }
      int running = 1;
      while (running > 0) {
        if (curl_multi_perform(multi_, &running) != CURLM_OK) return false;
        if (running > 0 && curl_multi_poll(multi_, nullptr, 0, 1000, nullptr) != CURLM_OK) {
          return false;
        }
      }
      bool ok = true;
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        long code = 0;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_RESPONSE_CODE, &code);
        ok = ok && msg->msg == CURLMSG_DONE && msg->data.result == CURLE_OK && code == 200;
      }
      for (size_t i = 0; i < step.size(); ++i) curl_multi_remove_handle(multi_, handles_[i]);
      if (!ok) return false;
    }
    return true;
  }

 private:
  std::string base_url_;
  std::vector<std::vector<fake::RecordedRequest>> steps_;
  std::vector<std::vector<curl_slist*>> headers_;  // by step and request
  std::vector<CURL*> handles_;                     // as many as the widest step has requests
  CURLM* multi_;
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
  double cpu_seconds = 0;  // of the plug-in's threads per read, on average
  size_t answer_bytes = 0;
  size_t request_bytes = 0, response_bytes = 0;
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
  // The peak from here on (Linux's clear_refs 5 resets it to the current
  // resident set), not the process's since it started.
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
  const long before_kib = testsupport::ProcessStatusNumber(pid, "VmRSS:");
  Apply(plugin.host(), create);
  r.apply_peak_bytes = (testsupport::ProcessStatusNumber(pid, "VmHWM:") - before_kib) * 1024;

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
  echo.set_d(read.private_());
  echo.set_answer_size(static_cast<int64_t>(first.ByteSizeLong()));
  // The read's steps (README, "Deliberate behaviours"): the existence check,
  // then the rest at once.
  std::vector<fake::RecordedRequest> gets = platform.Requests();
  if (gets.size() != 3 || gets[0].method != "GET" || gets[0].target != "/apps/bench-app" ||
      gets[1].method != "GET" || gets[2].method != "GET") {
    std::fprintf(stderr, "the read of %d vars made other requests than the plan's\n", vars);
    std::exit(1);
  }
  std::vector<std::vector<fake::RecordedRequest>> steps{{gets[0]}, {gets[1], gets[2]}};
  CurlFloor floor(platform.URL(), steps);
  if (!floor.Fetch(&r.answer_bytes)) {
    std::fprintf(stderr, "the plain client's GETs failed\n");
    std::exit(1);
  }

  std::vector<double> reads, floors, echoes;
  double cpu = 0;
  for (int i = 0; i < rounds; ++i) {
    const double cpu_before = ProcessCpuSeconds(pid);
    auto start = std::chrono::steady_clock::now();
    if (!Read(plugin.host(), read)) std::exit(1);
    reads.push_back(Seconds(std::chrono::steady_clock::now() - start));
    cpu += ProcessCpuSeconds(pid) - cpu_before;
    size_t bytes = 0;
    start = std::chrono::steady_clock::now();
    if (!floor.Fetch(&bytes)) std::exit(1);
    floors.push_back(Seconds(std::chrono::steady_clock::now() - start));
    start = std::chrono::steady_clock::now();
    if (!echo_server.Echo(echo)) std::exit(1);
    echoes.push_back(Seconds(std::chrono::steady_clock::now() - start));
  }
  r.cpu_seconds = cpu / rounds;
  r.read_seconds = Median(reads);
  r.floor_seconds = Median(floors);
  r.echo_seconds = Median(echoes);
  r.request_bytes = read.ByteSizeLong();
  r.response_bytes = first.ByteSizeLong();
  std::printf(
      "%d vars: GET %s, then at once GET %s and GET %s (%zu answer bytes); read request "
      "%zu bytes, answer %zu bytes; %d rounds\n",
      vars, gets[0].target.c_str(), gets[1].target.c_str(), gets[2].target.c_str(), r.answer_bytes,
      r.request_bytes, r.response_bytes, rounds);
  return r;
}

// The walk over the managed maps, timed in process: `names` (the managed
// map, decoded from a state's MessagePack as the host sends it) against `all`
// (every var, read from the platform's answer into the state's form), the
// names the vars of `all` but the one at `unnamed` (none when out of range).
// Seconds per entry of `all`, the median of 5 batches of about 50 ms each.
double WalkSecondsPerEntry(int vars, int unnamed) {
  framework::StringMapBuilder answer;
  base::SortedMap<std::string>::Items managed;
  char name[32], text[32];
  for (int i = 0; i < vars; ++i) {
    std::snprintf(name, sizeof name, "VAR_%06d", i);
    std::snprintf(text, sizeof text, "value-%06d", i);
    answer.Add(name, text);
    if (i != unnamed) managed.emplace_back(name, text);
  }
  const framework::Value all = answer.Build();
  const framework::Type state_type =
      framework::Type::Object({{"config_vars", framework::Type::Map(framework::Type::String())}});
  auto state = framework::DecodeMsgpack(
      framework::EncodeMsgpack(framework::Value::Object(
          state_type, {{"config_vars", framework::Value::StringMap(
                                           base::SortedMap<std::string>::FromEntries(managed))}})),
      state_type);
  if (!state.ok()) std::exit(1);
  const framework::Value names = state->GetAttr("config_vars");
  const framework::Value check = framework::StringMapEntriesNamedIn(all, names);
  if (check.Length() != managed.size()) {
    std::fprintf(stderr, "the walk kept %zu of %zu vars\n", check.Length(), managed.size());
    std::exit(1);
  }
  int per_batch = 1;
  for (;;) {  // a batch of about 50 ms
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < per_batch; ++i) {
      framework::Value kept = framework::StringMapEntriesNamedIn(all, names);
      if (kept.Length() == 0) std::exit(1);
    }
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(50)) break;
    per_batch *= 2;
  }
  std::vector<double> batches;
  for (int b = 0; b < 5; ++b) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < per_batch; ++i) {
      framework::Value kept = framework::StringMapEntriesNamedIn(all, names);
      if (kept.Length() == 0) std::exit(1);
    }
    batches.push_back(Seconds(std::chrono::steady_clock::now() - start) /
                      (static_cast<double>(per_batch) * vars));
  }
  return Median(batches);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::vector<std::pair<int, int>> sizes{
      {1000, rounds * 10}, {10000, rounds * 3}, {100000, rounds}};
  if (argc > 2 && std::atoi(argv[2]) > 0) sizes = {{std::atoi(argv[2]), rounds * 10}};
  if (argc > 3) g_plugin_binary = argv[3];
  EchoServer echo_server;
  std::vector<SizeResult> results;
  for (const auto& [vars, size_rounds] : sizes) {
    results.push_back(Measure(echo_server, vars, size_rounds));
  }
  int over = 0;
  auto verdict = [&over](bool met) {
    over += !met;
    return met ? "met" : "OVER TARGET";
  };
  for (const SizeResult& r : results) {
    const double floor = r.floor_seconds + r.echo_seconds;
    const double ratio = r.read_seconds / floor;
    const double own = r.read_seconds - floor;
    std::printf(
        "%6d vars: read %.2f ms = libcurl %.2f + gRPC echo of the same bytes %.2f + the plug-in's "
        "own work %.2f; read / (libcurl + echo) %.2f (target at most %.1f: %s); read / libcurl "
        "alone %.2f\n",
        r.vars, r.read_seconds * 1e3, r.floor_seconds * 1e3, r.echo_seconds * 1e3, own * 1e3, ratio,
        kReadTarget, verdict(ratio <= kReadTarget), r.read_seconds / r.floor_seconds);
    if (r.vars == kOwnWorkVars) {
      std::printf("%6d vars: the plug-in's own work %.2f ms (target at most %.1f ms: %s)\n", r.vars,
                  own * 1e3, kOwnWorkTarget * 1e3, verdict(own <= kOwnWorkTarget));
    }
    std::printf(
        "%6d vars: the plug-in's threads used %.2f ms of CPU per read (libcurl's included)\n",
        r.vars, r.cpu_seconds * 1e3);
  }
  for (const SizeResult& r : results) {
    const double per_byte =
        static_cast<double>(r.apply_peak_bytes) / static_cast<double>(r.config_bytes);
    std::printf(
        "%6d vars: apply create peak RSS added %ld bytes for a %zu-byte configuration: %.2f per "
        "byte (target at most %.0f: %s)\n",
        r.vars, r.apply_peak_bytes, r.config_bytes, per_byte, kBytesPerConfigByteTarget,
        verdict(per_byte <= kBytesPerConfigByteTarget));
  }
  for (const SizeResult& r : results) {
    for (const bool all_managed : {true, false}) {
      const double walk = WalkSecondsPerEntry(r.vars, all_managed ? -1 : r.vars / 2);
      std::printf("%6d vars: managed-map walk, %s: %.2f ns per entry (target at most %.0f: %s)\n",
                  r.vars,
                  all_managed ? "every var managed" : "one var not managed (a copy of the rest)",
                  walk * 1e9, kWalkTarget * 1e9, verdict(walk <= kWalkTarget));
    }
  }
  std::printf("figures over target: %d\n", over);
  curl_global_cleanup();
  return 0;
}
