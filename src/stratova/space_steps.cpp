#include "stratova/space_steps.h"

#include <any>
#include <utility>

#include "base/format.h"
#include "base/log.h"
#include "framework/resource_data.h"
#include "stratova/config.h"

namespace stratova {

framework::StateRefreshFunc SpaceStateRefreshFunc(const apiclient::Service& client,
                                                  std::string space_identity) {
  return [&client, id = std::move(space_identity)]() -> framework::RefreshResult {
    // 1. The space.
    auto space = client.SpaceInfo(id);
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

    // 4. The ruleset's sources (their actions do not matter here), then the NAT.
    auto ruleset = client.InboundRulesetCurrent(id);
    if (!ruleset.ok()) {
      base::Logf("[DEBUG] {} ({})", ruleset.error().message(), id);
      return {.error = ruleset.error()};
    }
    for (const apiclient::InboundRule& rule : ruleset->Rules) {
      found.TrustedIPRanges.push_back(rule.Source);
    }
    auto nat = client.SpaceNATInfo(id);
    if (!nat.ok()) return {.error = nat.error()};
    found.NAT = *nat;
    base::Logf("[DEBUG] Outbound NAT IPs: {} ({})", base::FormatList(found.NAT.Sources), id);
    base::Logf("[DEBUG] Trusted IP ranges: {} ({})", base::FormatList(found.TrustedIPRanges), id);

    std::string state = found.Space.State;
    return {.object = std::any(std::move(found)), .state = std::move(state)};
  };
}

base::Error resourceStratovaSpaceRead(framework::ResourceData& d, const Config& config) {
  // 1. Once, without waiting; the state stays as it was when this fails.
  const framework::RefreshResult refreshed = SpaceStateRefreshFunc(*config.Api, d.Id())();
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
