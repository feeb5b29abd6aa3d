// The refresh a plan begins with, through the real binary over gRPC against
// the fake platform over HTTP: 200 resources of mixed types (apps with and
// without a team, add-ons, domains, formations, webhooks, drains, pipeline
// couplings, private spaces) read back with 10 calls at a time, as a host
// refreshes, while the platform answers every request after 50 ms.
// - Requests per refresh by type, from each resource refreshed alone, and
//   the round trips each took (requests arriving together count as one);
//   target: no record fetched twice in one call.
// - The wall time of the whole refresh against its floor: the round trips on
//   each refresh's longest chain of requests that wait for another's answer,
//   summed over the resources, times 50 ms, divided by the 10 calls at once.
//   Medians of the rounds; target: at most 1.1 times the floor.
//
//   refresh_bench [ROUNDS [PLUGIN]]   (ROUNDS default 5; PLUGIN: another build of the
//   plug-in to measure instead of this one, an earlier one say)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/codec.h"
#include "support/fake_platform.h"
#include "support/host.h"
#include "support/provider_fixture.h"
#include "support/step_runner.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::Host;

constexpr auto kLatency = 50ms;
constexpr int kCallsAtOnce = 10;
constexpr double kWallTarget = 1.1;

// One kind of resource in the plan.
struct Kind {
  const char* name;
  const char* type;
  int count;
  // Round trips on the longest chain of requests of one refresh that each
  // need an earlier one's answer: the existence check before the read, the
  // record that names what the next lookup asks for.
  int chain;
  std::function<std::string(int)> config;  // the configuration of the i-th
};

struct Resource {
  const Kind* kind;
  qvplugin5::ReadResource::Request request;
};

struct PerKind {
  size_t requests = 0;    // per refresh (the most of any of its resources)
  int round_trips = 0;    // of one refresh alone
  int fetched_twice = 0;  // refreshes that fetched a record twice
};

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool Read(Host& host, const qvplugin5::ReadResource::Request& request) {
  qvplugin5::ReadResource::Response response;
  grpc::Status status = host.stub().ReadResource(Host::Context().get(), request, &response);
  if (!status.ok() || response.diagnostics_size() != 0 || !response.has_new_state()) {
    std::fprintf(stderr, "the refresh of a %s failed: %s %s\n", request.type_name().c_str(),
                 status.error_message().c_str(),
                 response.diagnostics_size() ? response.diagnostics(0).summary().c_str() : "");
    return false;
  }
  return true;
}

// Requests that arrive within half the latency of the one before belong to
// the same round trip.
int RoundTrips(const std::vector<fake::RecordedRequest>& requests) {
  int trips = 0;
  for (size_t i = 0; i < requests.size(); ++i) {
    if (i == 0 || requests[i].arrived - requests[i - 1].arrived > kLatency / 2) ++trips;
  }
  return trips;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

  // Creates finish at once: no release, add-on or space stays pending.
  fake::FakePlatform platform(fake::FakePlatformOptions{.release_pending_polls = 0});
  platform.SetAddonProvisioningPolls(0);
  platform.SetSpaceAllocation(0);
  const std::string home_id = platform.CreateApp("bench-home");
  const std::string pipeline_id = platform.CreatePipeline("bench-delivery");
  for (int i = 0; i < 20; ++i) platform.CreateApp("bench-f-" + std::to_string(i));
  for (int i = 0; i < 10; ++i) platform.CreateApp("bench-c-" + std::to_string(i));

  const std::vector<Kind> kinds = {
      {"app", "stratova_app", 40, 2,
       [](int i) {
         return json({{"name", "bench-app-" + std::to_string(i)},
                      {"region", "us"},
                      {"config_vars", {{"A", "1"}}}})
             .dump();
       }},
      {"team app", "stratova_app", 30, 2,
       [](int i) {
         return json({{"name", "bench-team-" + std::to_string(i)},
                      {"region", "us"},
                      {"organization", {{{"name", "bench-team"}}}}})
             .dump();
       }},
      {"add-on", "stratova_addon", 30, 1,
       [](int i) {
         return json({{"app", "bench-home"}, {"plan", "svc"}, {"name", "db-" + std::to_string(i)}})
             .dump();
       }},
      {"domain", "stratova_domain", 25, 1,
       [](int i) {
         return json({{"app", "bench-home"},
                      {"hostname", "w" + std::to_string(i) + ".bench.example.com"}})
             .dump();
       }},
      {"formation", "stratova_formation", 20, 1,
       [](int i) {
         return json({{"app", "bench-f-" + std::to_string(i)},
                      {"type", "web"},
                      {"quantity", 2},
                      {"size", "Standard-1X"}})
             .dump();
       }},
      {"webhook", "stratova_app_webhook", 20, 1,
       [&home_id](int i) {
         return json({{"app_id", home_id},
                      {"level", "notify"},
                      {"url", "https://hooks.example.com/" + std::to_string(i)},
                      {"include", {"api:release"}}})
             .dump();
       }},
      {"drain", "stratova_drain", 15, 1,
       [](int i) {
         return json({{"app", "bench-home"},
                      {"url", "https://logs.example.com/" + std::to_string(i)}})
             .dump();
       }},
      // The coupling names the app whose name is then looked up.
      {"pipeline coupling", "stratova_pipeline_coupling", 10, 2,
       [&pipeline_id](int i) {
         return json({{"app", "bench-c-" + std::to_string(i)},
                      {"pipeline", pipeline_id},
                      {"stage", "staging"}})
             .dump();
       }},
      // The ruleset and NAT record are looked up once the space is allocated.
      {"space", "stratova_space", 10, 2,
       [](int i) {
         return json({{"name", "bench-sp-" + std::to_string(i)}, {"organization", "bench-team"}})
             .dump();
       }},
  };

  testsupport::ConfiguredProvider provider;
  testsupport::ProviderFixtureOptions options;
  options.env["QV_LOG"] = std::nullopt;
  if (argc > 2) options.binary = argv[2];
  if (!provider.Start(platform, options)) {
    std::fprintf(stderr, "the plug-in did not start: %s\n", provider.process().Stderr().c_str());
    return 1;
  }
  Host& host = provider.host();

  // The plan's resources, created through the plug-in, the kinds interleaved
  // as a plan's graph would have them.
  std::vector<Resource> resources;
  for (int i = 0;; ++i) {
    bool any = false;
    for (const Kind& kind : kinds) {
      if (i >= kind.count) continue;
      any = true;
      testsupport::StepRunner runner(host, kind.type);
      if (auto applied = runner.Apply(testsupport::Step::Config(kind.config(i))); !applied) {
        std::fprintf(stderr, "the create of %s %d failed: %s\n", kind.name, i, applied.message());
        return 1;
      }
      Resource r{&kind, {}};
      r.request.set_type_name(kind.type);
      r.request.mutable_current_state()->set_msgpack(framework::EncodeMsgpack(runner.state()));
      r.request.set_private_(runner.private_data());
      resources.push_back(std::move(r));
    }
    if (!any) break;
  }

  // Each resource refreshed alone: its requests, none of them twice.
  std::vector<PerKind> per_kind(kinds.size());
  int fetched_twice = 0;
  for (const Resource& r : resources) {
    platform.ClearRequests();
    if (!Read(host, r.request)) return 1;
    const std::vector<std::string> lines = testsupport::RequestLines(platform.Requests());
    PerKind& k = per_kind[static_cast<size_t>(r.kind - kinds.data())];
    if (std::set<std::string>(lines.begin(), lines.end()).size() != lines.size()) {
      ++k.fetched_twice;
      ++fetched_twice;
    }
    k.requests = std::max(k.requests, lines.size());
  }
  platform.SetLatency(kLatency);
  for (size_t i = 0; i < kinds.size(); ++i) {
    const auto first = std::find_if(resources.begin(), resources.end(),
                                    [&](const Resource& r) { return r.kind == &kinds[i]; });
    platform.ClearRequests();
    if (!Read(host, first->request)) return 1;
    per_kind[i].round_trips = RoundTrips(platform.Requests());
  }

  // The refresh of the whole plan, 10 calls at a time; the first round only
  // warms the connections up.
  auto refreshAll = [&]() -> double {
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallsAtOnce; ++c) {
      callers.emplace_back([&] {
        for (size_t i = next++; i < resources.size(); i = next++) {
          if (!Read(host, resources[i].request)) failed = true;
        }
      });
    }
    for (std::thread& t : callers) t.join();
    if (failed) std::exit(1);
    return Seconds(std::chrono::steady_clock::now() - started);
  };
  refreshAll();
  std::vector<double> walls;
  size_t requests_per_refresh = 0;
  for (int round = 0; round < rounds; ++round) {
    platform.ClearRequests();
    walls.push_back(refreshAll());
    requests_per_refresh = platform.Requests().size();
  }

  int chain_trips = 0;
  size_t alone_requests = 0;
  std::printf("%zu resources refreshed, %d calls at a time, every answer after %lld ms\n",
              resources.size(), kCallsAtOnce, static_cast<long long>(kLatency.count()));
  for (size_t i = 0; i < kinds.size(); ++i) {
    chain_trips += kinds[i].count * kinds[i].chain;
    alone_requests += static_cast<size_t>(kinds[i].count) * per_kind[i].requests;
    std::printf(
        "  %-18s %3d: %zu requests per refresh in %d round trips (chain of dependent "
        "requests: %d); %d fetched a record twice\n",
        kinds[i].name, kinds[i].count, per_kind[i].requests, per_kind[i].round_trips,
        kinds[i].chain, per_kind[i].fetched_twice);
  }
  const double floor = chain_trips * Seconds(kLatency) / kCallsAtOnce;
  const double wall = Median(walls);
  const double ratio = wall / floor;
  const int over = (fetched_twice > 0) + (ratio > kWallTarget);
  std::printf("requests of the whole refresh: %zu (refreshed one by one: %zu)\n",
              requests_per_refresh, alone_requests);
  std::printf("refreshes that fetched a record twice: %d (target 0: %s)\n", fetched_twice,
              fetched_twice == 0 ? "met" : "OVER TARGET");
  std::printf(
      "wall %.3f s (median of %d; min %.3f, max %.3f), floor %.3f s (%d round trips x %lld ms / "
      "%d): ratio %.3f (target at most %.1f: %s)\n",
      wall, rounds, *std::min_element(walls.begin(), walls.end()),
      *std::max_element(walls.begin(), walls.end()), floor, chain_trips,
      static_cast<long long>(kLatency.count()), kCallsAtOnce, ratio, kWallTarget,
      ratio <= kWallTarget ? "met" : "OVER TARGET");
  std::printf("figures over target: %d\n", over);
  (void)provider.StopAndScanForSecrets();
  return 0;
}
