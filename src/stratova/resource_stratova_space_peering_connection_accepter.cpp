// A VPC peering connection accepted into a space. The resource ID is the
// peering connection's identifier ("pcx_id"); every call addresses the peering
// under the configured `space`. An import sets the ID alone, so until the
// configuration provides `space` the peering is addressed under an empty space.
#include "stratova/resource_stratova_space_peering_connection_accepter.h"

#include <fmt/format.h>

#include <any>
#include <string>

#include "base/log.h"
#include "framework/resource_data.h"
#include "framework/retry.h"
#include "framework/schema.h"
#include "framework/waiter.h"
#include "stratova/config.h"
#include "stratova/resource_declaration.h"

namespace stratova {
namespace {

using namespace std::chrono_literals;
using framework::Attribute;
using framework::ResourceData;
using framework::Schema;

// ---- Schema

Schema peeringAccepterSchema() {
  return Schema{
      {"space", Attribute::String().Required().ForcesReplacement().Description(
                    "The name or identifier of the space. Changing it replaces the "
                    "resource.")},
      {"vpc_peering_connection_id", Attribute::String().Required().ForcesReplacement().Description(
                                        "The identifier (pcx ID) of the pending peering connection "
                                        "to accept. Changing it replaces the resource.")},
      {"status",
       Attribute::String().Computed().Description("The peering's status, such as active.")},
      {"type", Attribute::String().Computed().Description(
                   "The peering's type as the platform reports it.")},
  };
}

// ---- Shared steps

// What the peering refresh hands to the waiter.
struct spacePeerInfo {
  // The waiter carries this in a std::any, and create casts it back to exactly this type. Storing
  // another type in the refresh without changing that cast would throw std::bad_any_cast.
  apiclient::Peering Peering;
};

// The returned function owns its copies of `space` and `peering` but holds `client` by reference,
// so it may outlive the caller's strings but not the service.
framework::StateRefreshFunc SpacePeeringConnAccepterStateRefreshFunc(
    const apiclient::Service& client, std::string space, std::string peering) {
  return [&client, space = std::move(space),
          peering = std::move(peering)]() -> framework::RefreshResult {
    auto info = client.PeeringInfo(space, peering);
    // A failed lookup hands over the error alone, with no object and no state.
    if (!info.ok()) return {.error = info.error()};
    std::string status = info->Status;
    return {.object = std::any(spacePeerInfo{.Peering = *info}), .state = std::move(status)};
  };
}

// ---- Create

base::Error resourceStratovaSpacePeeringConnectionAccepterCreate(ResourceData& d,
                                                                 const Config& config) {
  // 1.
  const std::string space = d.GetString("space");
  const std::string peering = d.GetString("vpc_peering_connection_id");

  // 2. The platform may refuse the accept for a while: every error is retried.
  const base::Error accept_failed = framework::Retry(
      5min,
      [&]() -> framework::RetryAttempt {
        // Called again until it succeeds or the five minutes run out. Since errors are not told
        // apart, a mistyped peering ID also uses up the whole window before it is reported.
        if (auto accepted = config.Api->PeeringAccept(space, peering); !accepted.ok()) {
          return framework::RetryableError(accepted.error());
        }
        base::Logf("[INFO] Peer connection {} to {} has been accepted", peering, space);
        return std::nullopt;
      },
      config.clock());
  // No ID has been set at this point, so a peering that could not be accepted is not recorded in
  // state.
  if (accept_failed) {
    return base::Error::Wrap(
        fmt::format("[ERROR] Unable to accept peer connection {} to {}", peering, space),
        accept_failed);
  }

  // 3. Recorded from here on, also when the wait fails.
  base::Logf("[INFO] Space ID: {}, Peering Connection ID: {}", space, peering);
  // Must come before the wait is set up: the refresh below takes the peering's identifier from
  // d.Id(), which this line fills.
  d.SetId(peering);
  base::Logf("[DEBUG] Waiting for connection ({}) to be accepted", d.Id());

  // 4.
  const framework::StateChangeConf active{
      .refresh = SpacePeeringConnAccepterStateRefreshFunc(*config.Api, space, d.Id()),
      .pending = {"initiating-request", "pending", "pending-acceptance", "provisioning"},
      .target = {"active"},
      .timeout = 20min,
  };
  // A usual run goes from "pending-acceptance" through "provisioning" to "active". This limit of
  // 20 minutes starts after the accept, so with the 5 minutes of retries a create can take about
  // 25 minutes in all.
  auto waited = framework::WaitForState(active, config.clock());
  if (!waited.ok()) {
    return base::Error::Wrap(fmt::format("Error waiting for Space ({}) to become available: {}",
                                         d.Id(), waited.error().message()),
                             waited.error());
  }

  // 5. From the final record; no read.
  const auto& final_info = std::any_cast<const spacePeerInfo&>(*waited);
  // These are the values of the refresh that ended the wait. `space` and
  // `vpc_peering_connection_id` are left out because they already hold the configured values used
  // above.
  return d.SetAll({{"status", final_info.Peering.Status}, {"type", final_info.Peering.Type}});
}

// ---- Read

base::Error resourceStratovaSpacePeeringConnectionAccepterRead(ResourceData& d,
                                                               const Config& config) {
  // The peering is found by the resource ID, not by `vpc_peering_connection_id`, which an import
  // leaves unset.
  auto peering = config.Api->PeeringInfo(d.GetString("space"), d.Id());
  if (!peering.ok()) return peering.error();
  d.SetId(peering->PcxID);
  // Writing `vpc_peering_connection_id` here is what fills it after an import; without it the
  // configured value would look like a change and force a replacement. `space` is not written, so
  // it stays as the state had it.
  return d.SetAll({{"status", peering->Status},
                   {"type", peering->Type},
                   {"vpc_peering_connection_id", peering->PcxID}});
}

// ---- Delete

base::Error resourceStratovaSpacePeeringConnectionAccepterDelete(ResourceData& d,
                                                                 const Config& config) {
  base::Logf("[INFO] Deleting space peering connection: {}", d.Id());
  if (auto destroyed = config.Api->PeeringDestroy(d.GetString("space"), d.Id()); !destroyed.ok()) {
    return destroyed.error();
  }
  d.SetId("");
  return {};
}

}  // namespace

// The import passes the given ID through unchanged, and the read then uses it as the peering's
// identifier.
framework::Resource resourceStratovaSpacePeeringConnectionAccepter() {
  return makeResource({
      .schema = peeringAccepterSchema(),
      .create = resourceStratovaSpacePeeringConnectionAccepterCreate,
      .read = resourceStratovaSpacePeeringConnectionAccepterRead,
      .del = resourceStratovaSpacePeeringConnectionAccepterDelete,
      .importer = importPassThrough(),
      .description = "Accepts a pending VPC peering connection into a private space's network and "
                     "waits until it is active; deleting the resource deletes the peering.",
      .import_note = "The import ID is the peering connection's identifier (its pcx ID).",
  });
}

}  // namespace stratova
