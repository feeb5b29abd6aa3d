#include "stratova/space_steps.h"

#include <any>
#include <functional>
#include <utility>

#include "base/concurrently.h"
#include "base/format.h"
#include "base/log.h"
#include "framework/resource_data.h"
#include "stratova/config.h"

namespace stratova {
namespace {

// What a call already has of a space's records; absent: to be asked for.
struct heldSpaceAnswers {
  std::optional<apiclient::Space> Space;
  std::optional<std::vector<std::string>> TrustedIPRanges;
  std::optional<apiclient::SpaceNAT> NAT;
};

std::string spaceInfoKey(const std::string& id) { return "SpaceInfo " + id; }
std::string rulesetKey(const std::string& id) { return "InboundRulesetCurrent " + id; }
std::string natKey(const std::string& id) { return "SpaceNATInfo " + id; }

// The ruleset's sources (their actions do not matter here).
base::Result<std::vector<std::string>> retrieveTrustedIPRanges(const apiclient::Service& client,
                                                               const std::string& id) {
  auto ruleset = client.InboundRulesetCurrent(id);
  if (!ruleset.ok()) return ruleset.error();
  std::vector<std::string> ranges;
  for (const apiclient::InboundRule& rule : ruleset->Rules) ranges.push_back(rule.Source);
  return ranges;
}

framework::RefreshResult refreshSpace(const apiclient::Service& client, const std::string& id,
                                      heldSpaceAnswers held) {
  // 1. The space.
  base::Result<apiclient::Space> space =
      held.Space ? base::Result<apiclient::Space>(std::move(*held.Space)) : client.SpaceInfo(id);
  if (!space.ok()) {
    base::Logf("[DEBUG] {} ({})", space.error().message(), id);
    return {.error = space.error()};
  }
  spaceWithRanges found{.Space = *space, .TrustedIPRanges = {}, .NAT = {}};

  // 3. A space still being allocated has neither ruleset nor NAT yet.
  if (space->State == "allocating") {
    base::Logf("[DEBUG] Still allocating: {} ({})", space->State, id);
    return {.object = std::any(std::move(found)), .state = space->State};
  }

  // 4. The ruleset's sources and the NAT record, which need nothing of each
  // other, at once; the ruleset's failure comes first.
  std::optional<base::Result<std::vector<std::string>>> ranges;
  std::optional<base::Result<apiclient::SpaceNAT>> nat;
  if (held.TrustedIPRanges) ranges = std::move(*held.TrustedIPRanges);
  if (held.NAT) nat = std::move(*held.NAT);
  std::vector<std::function<void()>> lookups;
  if (!ranges) lookups.emplace_back([&] { ranges = retrieveTrustedIPRanges(client, id); });
  if (!nat) lookups.emplace_back([&] { nat = client.SpaceNATInfo(id); });
  base::RunConcurrently(lookups);
  if (!ranges->ok()) {
    base::Logf("[DEBUG] {} ({})", ranges->error().message(), id);
    return {.error = ranges->error()};
  }
  if (!nat->ok()) return {.error = nat->error()};
  found.TrustedIPRanges = std::move(**ranges);
  found.NAT = std::move(**nat);
  base::Logf("[DEBUG] Outbound NAT IPs: {} ({})", base::FormatList(found.NAT.Sources), id);
  base::Logf("[DEBUG] Trusted IP ranges: {} ({})", base::FormatList(found.TrustedIPRanges), id);

  std::string state = found.Space.State;
  return {.object = std::any(std::move(found)), .state = std::move(state)};
}

}  // namespace

framework::StateRefreshFunc SpaceStateRefreshFunc(const apiclient::Service& client,
                                                  std::string space_identity) {
  return [&client, id = std::move(space_identity)]() -> framework::RefreshResult {
    return refreshSpace(client, id, {});
  };
}

void keepSpaceAnswers(framework::ResourceData& d, const spaceWithRanges& refreshed,
                      bool ruleset_changed) {
  d.KeepAnswer(spaceInfoKey(d.Id()), refreshed.Space);
  if (refreshed.Space.State == "allocating") return;  // nothing else was fetched
  d.KeepAnswer(natKey(d.Id()), refreshed.NAT);
  if (!ruleset_changed) d.KeepAnswer(rulesetKey(d.Id()), refreshed.TrustedIPRanges);
}

base::Error resourceStratovaSpaceRead(framework::ResourceData& d, const Config& config) {
  // 1. Once, without waiting; the state stays as it was when this fails.
  heldSpaceAnswers held{
      .Space = d.TakeAnswer<apiclient::Space>(spaceInfoKey(d.Id())),
      .TrustedIPRanges = d.TakeAnswer<std::vector<std::string>>(rulesetKey(d.Id())),
      .NAT = d.TakeAnswer<apiclient::SpaceNAT>(natKey(d.Id())),
  };
  const framework::RefreshResult refreshed = refreshSpace(*config.Api, d.Id(), std::move(held));
  if (refreshed.error) return refreshed.error;
  const auto& found = std::any_cast<const spaceWithRanges&>(refreshed.object);

  d.SetAllOrWarn({
      {"name", found.Space.Name},
      {"organization", found.Space.Organization.Name},
      {"region", found.Space.Region.Name},
      {"trusted_ip_ranges", found.TrustedIPRanges},
      {"outbound_ips", found.NAT.Sources},
      {"shield", found.Space.Shield},
      {"cidr", found.Space.CIDR},
      {"data_cidr", found.Space.DataCIDR},
  });
  base::Logf("[DEBUG] Set NAT source IPs to {} for {}", base::FormatList(found.NAT.Sources),
             d.Id());
  return {};
}

}  // namespace stratova
