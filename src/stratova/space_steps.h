// Steps the private-space types share: the refresh of a space with its
// inbound ruleset and NAT record, and the read that writes them into a handle.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "apiclient/stratova.h"
#include "base/error.h"
#include "framework/waiter.h"

namespace framework {
class ResourceData;
}

namespace stratova {

struct Config;

// One refresh of a space: the space record, the sources of its current
// inbound ruleset (in the ruleset's order) and its NAT record. While the space
// is still "allocating" the ranges and the NAT record stay empty.
struct spaceWithRanges {
  apiclient::Space Space;
  std::vector<std::string> TrustedIPRanges;
  apiclient::SpaceNAT NAT;
};

// A refresh function for the waiter, bound to `client` (which must outlive
// it) and a space's identifier or name: its object is a spaceWithRanges, its
// state the space's "state". A failed lookup returns no object, an empty
// state and the platform's error unchanged (the ruleset's before the NAT
// record's). The ruleset and the NAT record, which wait only for the space
// record to say it is allocated, are asked for at once.
framework::StateRefreshFunc SpaceStateRefreshFunc(const apiclient::Service& client,
                                                  std::string space_identity);

// Keeps in the handle what `refreshed` (a refresh of the space the handle's
// ID names) fetched, for the read of the same call: the space record, and
// once the space is allocated its NAT record and, unless `ruleset_changed`
// (the call wrote the ruleset since), its ranges.
void keepSpaceAnswers(framework::ResourceData& d, const spaceWithRanges& refreshed,
                      bool ruleset_changed = false);

// The resource's read: one refresh of the space named by the handle's ID (no
// waiting), asking only for what keepSpaceAnswers did not keep, then name,
// organization, region, trusted_ip_ranges, outbound_ips, shield, cidr and
// data_cidr. A failed refresh, also of a space that is gone, is returned
// unchanged and leaves the handle as it was.
base::Error resourceStratovaSpaceRead(framework::ResourceData& d, const Config& config);

}  // namespace stratova
