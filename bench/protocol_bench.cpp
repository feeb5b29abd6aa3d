// Protocol round trips with a very large state: PlanResourceChange and
// ApplyResourceChange for a type whose state holds a 10,000-entry map, and
// PlanResourceChange of a stratova_app with 10,000 and with 100,000 config
// vars of which one changed, each against a gRPC echo of requests and answers
// of the same sizes, over loopback in the same run. Prints each ratio (the
// target is at most 3, and at most 1.5 for the 100,000-var plan) and the peak
// resident memory one 100,000-var plan adds, per request byte (target at most
// 4).
//
// Then the plan of a stratova_app with 1,000,000 config vars (shorter texts,
// so the request stays under the 256 MiB the server takes) against the echo
// of its bytes, both served by a server process of its own (forked before
// anything else starts, serving the provider as the plug-in does, with the
// plug-in's memory settings), so that its figures are the server's alone, as
// a plug-in's are, and not those of a client in the same process: the time of
// a call (medians of alternating calls; target at most 1.15 times the
// echo's), the server's minor page faults per call (target at most 1.1 times
// the echo's) and the peak resident memory a call adds to the server, after
// it has given back the memory it kept free, per request byte (target at
// most 2.3).
//
// The process runs with the plug-in's memory settings
// (platform::KeepFreedMemoryForReuse), as the echo's does.
//
//   protocol_bench [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/codec.h"
#include "framework/provider_definition.h"
#include "framework/resource_data.h"
#include "platform/process.h"
#include "plugin/provider_service.h"
#include "plugin/serve.h"
#include "protocol_echo.grpc.pb.h"
#include "qvplugin5.grpc.pb.h"
#include "stratova/provider.h"

namespace {

namespace pb = qvplugin5;
using framework::Attribute;
using framework::Value;

constexpr int kEntries = 10000;
constexpr int kLargeEntries = 100000;
constexpr int kHugeEntries = 1000000;
constexpr double kTarget = 3.0;
constexpr double kLargeTarget = 1.5;
constexpr double kBytesPerRequestByteTarget = 4.0;
constexpr double kHugeTimeTarget = 1.15;
constexpr double kHugeFaultsTarget = 1.1;
constexpr double kHugeBytesPerRequestByteTarget = 2.3;
constexpr int kHugeRounds = 5;

// Answers `answer_size` bytes; a negative size asks the process to give back
// the memory its heap keeps free first, before a peak is measured.
class EchoService final : public qvbench::Echo::Service {
  grpc::Status Echo(grpc::ServerContext*, const qvbench::EchoRequest* request,
                    qvbench::EchoResponse* response) override {
    if (request->answer_size() < 0) {
      platform::ReleaseFreedMemory();
      return grpc::Status::OK;
    }
    response->mutable_payload()->assign(static_cast<size_t>(request->answer_size()), 'x');
    return grpc::Status::OK;
  }
};

// An app-like type: its configuration is mostly one large map.
std::shared_ptr<framework::Provider> BenchProvider() {
  framework::Resource r;
  // The three attributes cover the cases a plan has to tell apart: one the configuration must
  // give, one it may give, and one the provider fills in. The id is not listed here; the callers
  // that need the full type add it with WithIdAttribute.
  r.schema = framework::Schema{
      {"name", Attribute::String().Required()},
      {"config_vars", Attribute::Map(Attribute::String()).Optional()},
      {"revision", Attribute::String().Computed()},
  };
  r.create = [](framework::ResourceData& d, const framework::Meta&) -> base::Error {
    d.SetId(d.GetString("name"));
    return d.Set("revision", "r1");
  };
  // These handlers do no work and keep nothing between calls. The time of an apply is therefore
  // that of the protocol and framework around them, and the same apply request can be sent again
  // in each iteration.
  r.read = [](framework::ResourceData&, const framework::Meta&) -> base::Error { return {}; };
  r.update = [](framework::ResourceData&, const framework::Meta&) -> base::Error { return {}; };
  r.del = [](framework::ResourceData&, const framework::Meta&) -> base::Error { return {}; };
  auto p = std::make_shared<framework::Provider>();
  p->resources.Add("bench_app", r);
  return p;
}

// `entries` config vars; `short_texts`: "value-0000042" instead of a text
// of 39 bytes, for a million vars.
Value ConfigVars(const std::string& changed_value, int entries = kEntries,
                 bool short_texts = false) {
  base::SortedMap<std::string>::Items vars;
  vars.reserve(static_cast<size_t>(entries));
  char key[32], value[64];
  for (int i = 0; i < entries; ++i) {
    std::snprintf(key, sizeof key, "CONFIG_VAR_%05d", i);
    if (short_texts) {
      std::snprintf(value, sizeof value, "value-%07d", i);
    } else {
      std::snprintf(value, sizeof value, "value-%05d-abcdefghijklmnopqrstuvwxyz", i);
    }
    vars.emplace_back(key, i == 42 ? changed_value : std::string(value));
  }
  return Value::StringMap(base::SortedMap<std::string>::FromEntries(std::move(vars)));
}

// A plan of one type served by its own provider service, and the echo of the
// same sizes.
struct PlanCase {
  // AppPlan fills request; planned and echo stay empty until Prepare has run against a live
  // server. An echo sent before that would carry no payload and ask for an empty answer, which
  // makes it no baseline for the plan.
  pb::PlanResourceChange::Request request;
  pb::PlanResourceChange::Response planned;
  qvbench::EchoRequest echo;

  // Plans once to check that the request is a change, and sizes the echo.
  void Prepare(pb::Provider::Stub& stub) {
    grpc::ClientContext ctx;
    grpc::Status status = stub.PlanResourceChange(&ctx, request, &planned);
    // Comparing the encoded states catches a plan that succeeds but changes nothing. Such a
    // request would still give timings, but not those of the update these benchmarks are meant to
    // measure, so the process stops here.
    if (!status.ok() || planned.diagnostics_size() != 0 || !planned.has_planned_state() ||
        planned.planned_state().msgpack() == request.prior_state().msgpack()) {
      std::fprintf(stderr, "the %s plan did not come back as a change: %s %s\n",
                   request.type_name().c_str(), status.error_message().c_str(),
                   planned.diagnostics_size() ? planned.diagnostics(0).summary().c_str() : "");
      std::exit(1);
    }
    // The four fields carry the bulk of the plan request, with the type name left out as
    // negligible. The answer size is that of the whole encoded response, not just of its planned
    // state, so private data and the like are counted too.
    echo.set_a(request.prior_state().msgpack());
    echo.set_b(request.proposed_new_state().msgpack());
    echo.set_c(request.config().msgpack());
    echo.set_d(request.prior_private());
    echo.set_answer_size(static_cast<int64_t>(planned.ByteSizeLong()));
  }
};

// The real stratova_app: prior state and configuration with `entries` config
// vars (all_config_vars holding them too), one of them changed.
PlanCase AppPlan(int entries, bool short_texts = false) {
  auto provider = stratova::Provider();
  const framework::Type type =
      framework::WithIdAttribute(provider->resources.Find("stratova_app")->schema).ImpliedType();
  std::map<std::string, Value> prior_attrs = {
      {"id", Value::String("big-app")},
      {"name", Value::String("big-app")},
      {"region", Value::String("eu")},
      {"stack", Value::String("stratova-22")},
      {"uuid", Value::String("0b4b7c9e-2f6d-4a53-9f0e-6c1d2b3a4f5e")},
      {"internal_routing", Value::Bool(false)},
      {"config_vars", ConfigVars("old", entries, short_texts)},
      {"all_config_vars", ConfigVars("old", entries, short_texts)},
      {"git_url", Value::String("https://git.stratova.test/big-app.git")},
      {"web_url", Value::String("https://big-app.stratovaapp.test/")},
      {"stratova_hostname", Value::String("big-app.stratovaapp.com")},
  };
  std::map<std::string, Value> proposed_attrs = prior_attrs;
  proposed_attrs["config_vars"] = ConfigVars("new", entries, short_texts);
  PlanCase c;
  c.request.set_type_name("stratova_app");
  c.request.mutable_prior_state()->set_msgpack(
      framework::EncodeMsgpack(Value::Object(type, prior_attrs)));
  c.request.mutable_proposed_new_state()->set_msgpack(
      framework::EncodeMsgpack(Value::Object(type, proposed_attrs)));
  c.request.mutable_config()->set_msgpack(framework::EncodeMsgpack(
      Value::Object(type, {{"name", Value::String("big-app")},
                           {"region", Value::String("eu")},
                           {"config_vars", ConfigVars("new", entries, short_texts)}})));
  c.request.set_prior_private("null");
  return c;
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

// The resident memory one call adds at its peak, in bytes. Memory freed by
// earlier calls is handed back to the system first (else the call would reuse
// it unseen), and the peak is reset (Linux's clear_refs 5), so the figure is
// the call's alone.
template <class Call>
long PeakAddedBytes(Call call) {
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = StatusKiB(::getpid(), "VmRSS");
  call();
  return (StatusKiB(::getpid(), "VmHWM") - before) * 1024;
}

// Holds the servers, stubs and prepared requests the benchmarks share. The constructor works in a
// fixed order: start the servers, connect the stubs, then send each real call once, since the
// echoes are sized from the real answers and the apply is built from the plan's. A failure in one
// of these calls ends the process before anything is measured.
struct Fixture {
  Fixture() {
    grpc::ServerBuilder builder;
    int port = 0;
    // Port 0 lets the system pick a free port. The number is written to port when the server
    // starts, so it can be read only after BuildAndStart.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(provider_service.get());
    builder.RegisterService(&echo_service);
    builder.SetMaxReceiveMessageSize(plugin::kMaxMessageBytes);
    builder.SetMaxSendMessageSize(plugin::kMaxMessageBytes);
    // The app's provider gets a server of its own because both provider services answer the same
    // gRPC method names, and one server can't register those twice.
    app_server = grpc::ServerBuilder()
                     .AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &app_port)
                     .RegisterService(app_service.get())
                     .SetMaxReceiveMessageSize(plugin::kMaxMessageBytes)
                     .SetMaxSendMessageSize(plugin::kMaxMessageBytes)
                     .BuildAndStart();
    server = builder.BuildAndStart();
    grpc::ChannelArguments args;
    // Keeps a proxy set in the environment out of the loopback connection, where it would add its
    // own cost or make the calls fail.
    args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
    // gRPC clients and servers refuse received messages above 4 MB by default. The large app
    // plan's request is several times that, so the limit is raised on the servers as well as on
    // the channels.
    args.SetMaxReceiveMessageSize(plugin::kMaxMessageBytes);
    args.SetMaxSendMessageSize(plugin::kMaxMessageBytes);
    auto channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port),
                                             grpc::InsecureChannelCredentials(), args);
    provider = pb::Provider::NewStub(channel);
    echo = qvbench::Echo::NewStub(channel);
    app_provider = pb::Provider::NewStub(grpc::CreateCustomChannel(
        "127.0.0.1:" + std::to_string(app_port), grpc::InsecureChannelCredentials(), args));
    // Needs the running app server and its stub. These calls also take the first-call costs, such
    // as opening the connection, out of the later measurements.
    app_plan.Prepare(*app_provider);
    large_app_plan.Prepare(*app_provider);

    // An update of one entry of the map.
    framework::Type type =
        framework::WithIdAttribute(BenchProvider()->resources.Find("bench_app")->schema)
            .ImpliedType();
    // Prior, configuration and proposed state follow what a host sends for an update: the
    // configuration leaves out id and revision, which the provider sets, while the proposed state
    // carries them over from the prior one.
    Value prior = Value::Object(type, {{"id", Value::String("app")},
                                       {"name", Value::String("app")},
                                       {"config_vars", ConfigVars("old")},
                                       {"revision", Value::String("r1")}});
    Value config =
        Value::Object(type, {{"name", Value::String("app")}, {"config_vars", ConfigVars("new")}});
    Value proposed = Value::Object(type, {{"id", Value::String("app")},
                                          {"name", Value::String("app")},
                                          {"config_vars", ConfigVars("new")},
                                          {"revision", Value::String("r1")}});
    plan.set_type_name("bench_app");
    plan.mutable_prior_state()->set_msgpack(framework::EncodeMsgpack(prior));
    plan.mutable_proposed_new_state()->set_msgpack(framework::EncodeMsgpack(proposed));
    plan.mutable_config()->set_msgpack(framework::EncodeMsgpack(config));
    plan.set_prior_private("null");

    pb::PlanResourceChange::Response planned;
    grpc::ClientContext ctx;
    grpc::Status status = provider->PlanResourceChange(&ctx, plan, &planned);
    if (!status.ok() || planned.diagnostics_size() != 0 || !planned.has_planned_state() ||
        planned.planned_state().msgpack() == plan.prior_state().msgpack()) {
      std::fprintf(stderr, "the plan did not come back as a change: %s %s\n",
                   status.error_message().c_str(),
                   planned.diagnostics_size() ? planned.diagnostics(0).summary().c_str() : "");
      std::exit(1);
    }
    // The apply repeats the plan's prior state and configuration and takes the planned state and
    // private data from the plan's answer, which is why a real plan has to succeed first.
    apply.set_type_name("bench_app");
    *apply.mutable_prior_state() = plan.prior_state();
    *apply.mutable_planned_state() = planned.planned_state();
    *apply.mutable_config() = plan.config();
    apply.set_planned_private(planned.planned_private());

    pb::ApplyResourceChange::Response applied;
    // A ClientContext serves a single call, so the apply can't reuse the plan's. The benchmarks
    // create a new one in each iteration for the same reason.
    grpc::ClientContext actx;
    status = provider->ApplyResourceChange(&actx, apply, &applied);
    if (!status.ok() || applied.diagnostics_size() != 0 || !applied.has_new_state()) {
      std::fprintf(stderr, "the apply failed: %s %s\n", status.error_message().c_str(),
                   applied.diagnostics_size() ? applied.diagnostics(0).summary().c_str() : "");
      std::exit(1);
    }

    // The echoes carry the same payloads and answer with as many bytes as the real answers.
    plan_echo.set_a(plan.prior_state().msgpack());
    plan_echo.set_b(plan.proposed_new_state().msgpack());
    plan_echo.set_c(plan.config().msgpack());
    plan_echo.set_d(plan.prior_private());
    plan_echo.set_answer_size(static_cast<int64_t>(planned.ByteSizeLong()));
    // The second payload is the planned state here, where the plan's echo has the proposed one,
    // and the private data is the planned one. The echo thus follows the apply request field by
    // field.
    apply_echo.set_a(apply.prior_state().msgpack());
    apply_echo.set_b(apply.planned_state().msgpack());
    apply_echo.set_c(apply.config().msgpack());
    apply_echo.set_d(apply.planned_private());
    apply_echo.set_answer_size(static_cast<int64_t>(applied.ByteSizeLong()));
    std::printf(
        "plan: request %zu bytes, answer %zu bytes; apply: request %zu bytes, answer %zu bytes\n",
        plan.ByteSizeLong(), planned.ByteSizeLong(), apply.ByteSizeLong(), applied.ByteSizeLong());
  }

  // gRPC doesn't take ownership of registered services, so they have to outlive the servers;
  // declaring them ahead of the servers gives that order on destruction too. These initialisers
  // run before the constructor's body, which registers the services and uses the app plans right
  // away.
  std::unique_ptr<grpc::Service> provider_service = plugin::NewProviderService(BenchProvider());
  std::unique_ptr<grpc::Service> app_service = plugin::NewProviderService(stratova::Provider());
  int app_port = 0;
  std::unique_ptr<grpc::Server> app_server;
  std::unique_ptr<pb::Provider::Stub> app_provider;
  PlanCase app_plan = AppPlan(kEntries);
  PlanCase large_app_plan = AppPlan(kLargeEntries);
  EchoService echo_service;
  std::unique_ptr<grpc::Server> server;
  std::unique_ptr<pb::Provider::Stub> provider;
  std::unique_ptr<qvbench::Echo::Stub> echo;
  pb::PlanResourceChange::Request plan;
  pb::ApplyResourceChange::Request apply;
  qvbench::EchoRequest plan_echo, apply_echo;
};

// The first call builds the fixture and later ones return the same object. main makes that first
// call before it measures memory or runs a benchmark, so the set-up is in none of the figures.
Fixture& F() {
  static Fixture* f = new Fixture();  // lives until exit: the server must outlive every call
  return *f;
}

// The response is created inside the loop, so each iteration pays for allocating, parsing and
// freeing it. The echo benchmarks do the same, which keeps those costs on both sides of the ratio.
void BM_PlanResourceChange(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    grpc::ClientContext ctx;
    pb::PlanResourceChange::Response resp;
    if (!f.provider->PlanResourceChange(&ctx, f.plan, &resp).ok())
      state.SkipWithError("call failed");
    benchmark::DoNotOptimize(resp);
  }
}

void BM_PlanEcho(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    grpc::ClientContext ctx;
    qvbench::EchoResponse resp;
    if (!f.echo->Echo(&ctx, f.plan_echo, &resp).ok()) state.SkipWithError("call failed");
    benchmark::DoNotOptimize(resp);
  }
}

void BM_ApplyResourceChange(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    grpc::ClientContext ctx;
    pb::ApplyResourceChange::Response resp;
    if (!f.provider->ApplyResourceChange(&ctx, f.apply, &resp).ok())
      state.SkipWithError("call failed");
    benchmark::DoNotOptimize(resp);
  }
}

void BM_ApplyEcho(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    grpc::ClientContext ctx;
    qvbench::EchoResponse resp;
    if (!f.echo->Echo(&ctx, f.apply_echo, &resp).ok()) state.SkipWithError("call failed");
    benchmark::DoNotOptimize(resp);
  }
}

void BM_AppPlanResourceChange(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    grpc::ClientContext ctx;
    pb::PlanResourceChange::Response resp;
    if (!f.app_provider->PlanResourceChange(&ctx, f.app_plan.request, &resp).ok())
      state.SkipWithError("call failed");
    benchmark::DoNotOptimize(resp);
  }
}

// This echo runs on the other server, the one that also serves bench_app. The comparison holds
// because both servers are in this process, on loopback, with the same message limits and channel
// arguments.
void BM_AppPlanEcho(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    grpc::ClientContext ctx;
    qvbench::EchoResponse resp;
    if (!f.echo->Echo(&ctx, f.app_plan.echo, &resp).ok()) state.SkipWithError("call failed");
    benchmark::DoNotOptimize(resp);
  }
}

// Used for the timing and for the memory figure, so both describe the same call. The response is
// freed on return, which doesn't hide it from the memory figure, as that reads the peak and not
// the size afterwards.
bool PlanLargeApp(Fixture& f) {
  grpc::ClientContext ctx;
  pb::PlanResourceChange::Response resp;
  const bool ok = f.app_provider->PlanResourceChange(&ctx, f.large_app_plan.request, &resp).ok();
  benchmark::DoNotOptimize(resp);
  return ok;
}

bool EchoLargeApp(Fixture& f) {
  grpc::ClientContext ctx;
  qvbench::EchoResponse resp;
  const bool ok = f.echo->Echo(&ctx, f.large_app_plan.echo, &resp).ok();
  benchmark::DoNotOptimize(resp);
  return ok;
}

void BM_LargeAppPlanResourceChange(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    if (!PlanLargeApp(f)) state.SkipWithError("call failed");
  }
}

void BM_LargeAppPlanEcho(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    if (!EchoLargeApp(f)) state.SkipWithError("call failed");
  }
}

// Wall time is needed because the server works on other threads while the calling thread waits;
// CPU time of the caller would miss most of a call. UseRealTime also appends "/real_time" to the
// benchmark's name, which the lookups in main depend on. Both sides of a ratio must use the same
// unit, since the reporter keeps times in the unit set here.
BENCHMARK(BM_PlanEcho)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanResourceChange)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyEcho)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyResourceChange)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppPlanEcho)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppPlanResourceChange)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeAppPlanEcho)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeAppPlanResourceChange)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps the real time per iteration of every run for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Leaves out aggregates such as mean and median, which come as runs of their own, and runs
      // without iterations, which have no time per iteration. When a benchmark is repeated under
      // the same name, the last repetition replaces the earlier ones.
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        times[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

// The minor page faults of process `pid` so far (all its threads).
long MinorFaults(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // After the command's closing parenthesis: state, ppid, pgrp, session,
  // tty, tpgid, flags, then minflt.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 0; i < 7; ++i) fields >> field;
  long minflt = 0;
  fields >> minflt;
  return minflt;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The server of the 1,000,000-var case, in a process of its own.
struct HugeServer {
  pid_t pid = -1;
  int port = 0;
};

// Forks the server before the process starts anything else; it serves the
// provider and the echo until it is killed.
HugeServer StartHugeServer() {
  int ports[2];
  if (::pipe(ports) != 0) std::exit(1);
  HugeServer out;
  out.pid = ::fork();
  if (out.pid < 0) std::exit(1);
  if (out.pid == 0) {
    // Ends with the benchmark, however that ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1) std::_Exit(1);
    ::close(ports[0]);
    platform::KeepFreedMemoryForReuse();
    auto provider = plugin::NewProviderService(stratova::Provider());
    EchoService echo;
    int port = 0;
    std::unique_ptr<grpc::Server> server =
        grpc::ServerBuilder()
            .AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port)
            .RegisterService(provider.get())
            .RegisterService(&echo)
            .SetMaxReceiveMessageSize(plugin::kMaxMessageBytes)
            .SetMaxSendMessageSize(plugin::kMaxMessageBytes)
            .BuildAndStart();
    if (!server || ::write(ports[1], &port, sizeof port) != sizeof port) std::_Exit(1);
    ::close(ports[1]);
    server->Wait();
    std::_Exit(0);
  }
  ::close(ports[1]);
  if (::read(ports[0], &out.port, sizeof out.port) != sizeof out.port) {
    std::fprintf(stderr, "the server of the 1,000,000-var case did not start\n");
    std::exit(1);
  }
  ::close(ports[0]);
  return out;
}

// The 1,000,000-var plan against the echo of its bytes, both served by
// `server`: the peak memory of each first (after the server gave back what
// its heap keeps), then alternating calls, each timed and its faults counted.
void MeasureHugeAppPlan(const HugeServer& server) {
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  args.SetMaxReceiveMessageSize(plugin::kMaxMessageBytes);
  args.SetMaxSendMessageSize(plugin::kMaxMessageBytes);
  auto channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(server.port),
                                           grpc::InsecureChannelCredentials(), args);
  auto provider = pb::Provider::NewStub(channel);
  auto echoes = qvbench::Echo::NewStub(channel);
  auto huge = std::make_unique<PlanCase>(AppPlan(kHugeEntries, /*short_texts=*/true));
  huge->Prepare(*provider);
  const double request_bytes = static_cast<double>(huge->request.ByteSizeLong());
  auto plan = [&] {
    grpc::ClientContext ctx;
    pb::PlanResourceChange::Response resp;
    if (!provider->PlanResourceChange(&ctx, huge->request, &resp).ok()) std::exit(1);
  };
  auto echo = [&] {
    grpc::ClientContext ctx;
    qvbench::EchoResponse resp;
    if (!echoes->Echo(&ctx, huge->echo, &resp).ok()) std::exit(1);
  };
  auto peak_added = [&](const auto& call) {
    grpc::ClientContext ctx;
    qvbench::EchoRequest release;
    release.set_answer_size(-1);
    qvbench::EchoResponse resp;
    if (!echoes->Echo(&ctx, release, &resp).ok()) std::exit(1);
    std::ofstream("/proc/" + std::to_string(server.pid) + "/clear_refs") << "5";
    const long before = StatusKiB(server.pid, "VmRSS");
    call();
    return (StatusKiB(server.pid, "VmHWM") - before) * 1024;
  };
  echo();
  const long echo_peak = peak_added(echo);
  const long plan_peak = peak_added(plan);
  std::vector<double> plan_seconds, echo_seconds, plan_faults, echo_faults;
  auto measure = [&server](const auto& call, std::vector<double>& seconds,
                           std::vector<double>& faults) {
    const long faults_before = MinorFaults(server.pid);
    const auto start = std::chrono::steady_clock::now();
    call();
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    faults.push_back(static_cast<double>(MinorFaults(server.pid) - faults_before));
  };
  for (int i = 0; i < kHugeRounds; ++i) {
    measure(plan, plan_seconds, plan_faults);
    measure(echo, echo_seconds, echo_faults);
  }
  const double time_ratio = Median(plan_seconds) / Median(echo_seconds);
  const double faults_ratio = Median(plan_faults) / Median(echo_faults);
  const double per_byte = static_cast<double>(plan_peak) / request_bytes;
  auto verdict = [](bool met) { return met ? "met" : "OVER TARGET"; };
  std::printf(
      "1,000,000-var app plan, served by a process of its own: request %.0f bytes, answer %lld "
      "bytes; %d calls of each, alternating\n",
      request_bytes, static_cast<long long>(huge->echo.answer_size()), kHugeRounds);
  std::printf("  time: plan %.1f ms, echo %.1f ms, ratio %.2f (target at most %.2f: %s)\n",
              Median(plan_seconds) * 1e3, Median(echo_seconds) * 1e3, time_ratio, kHugeTimeTarget,
              verdict(time_ratio <= kHugeTimeTarget));
  std::printf(
      "  the server's minor page faults per call: plan %.0f, echo %.0f, ratio %.2f (target at "
      "most %.1f: %s)\n",
      Median(plan_faults), Median(echo_faults), faults_ratio, kHugeFaultsTarget,
      verdict(faults_ratio <= kHugeFaultsTarget));
  std::printf(
      "  peak RSS the call adds to the server: plan %ld bytes, %.2f per request byte (target at "
      "most %.1f: %s); echo %ld bytes, %.2f per request byte\n",
      plan_peak, per_byte, kHugeBytesPerRequestByteTarget,
      verdict(per_byte <= kHugeBytesPerRequestByteTarget), echo_peak,
      static_cast<double>(echo_peak) / request_bytes);
}

}  // namespace

int main(int argc, char** argv) {
  const HugeServer huge_server = StartHugeServer();
  platform::KeepFreedMemoryForReuse();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Fixture& f = F();
  // Memory first, while nothing else has grown the heap: the plan against
  // the echo of the same bytes.
  const double request_bytes = static_cast<double>(f.large_app_plan.request.ByteSizeLong());
  const long echo_peak = PeakAddedBytes([&] { EchoLargeApp(f); });
  const long plan_peak = PeakAddedBytes([&] { PlanLargeApp(f); });
  const double per_byte = static_cast<double>(plan_peak) / request_bytes;
  std::printf(
      "100,000-var app plan: request %.0f bytes; peak RSS added: plan %ld bytes (%.2f per request "
      "byte, target at most %.1f: %s), echo %ld bytes (%.2f per request byte)\n",
      request_bytes, plan_peak, per_byte, kBytesPerRequestByteTarget,
      per_byte <= kBytesPerRequestByteTarget ? "met" : "OVER TARGET", echo_peak,
      static_cast<double>(echo_peak) / request_bytes);

  MeasureHugeAppPlan(huge_server);
  ::kill(huge_server.pid, SIGKILL);
  ::waitpid(huge_server.pid, nullptr, 0);

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  struct Ratio {
    const char* call;
    const char* baseline;
    double target;
  };
  for (const Ratio& r : {Ratio{"BM_PlanResourceChange/real_time", "BM_PlanEcho/real_time", kTarget},
                         Ratio{"BM_ApplyResourceChange/real_time", "BM_ApplyEcho/real_time", kTarget},
                         Ratio{"BM_AppPlanResourceChange/real_time", "BM_AppPlanEcho/real_time", kTarget},
                         Ratio{"BM_LargeAppPlanResourceChange/real_time",
                               "BM_LargeAppPlanEcho/real_time", kLargeTarget}}) {
    auto c = reporter.times.find(r.call), b = reporter.times.find(r.baseline);
    if (c == reporter.times.end() || b == reporter.times.end() || b->second <= 0) continue;
    const double ratio = c->second / b->second;
    std::printf("ratio %s / %s: %.2f (target at most %.1f: %s)\n", r.call, r.baseline, ratio,
                r.target, ratio <= r.target ? "met" : "OVER TARGET");
  }
  benchmark::Shutdown();
  return 0;
}
