// A VPN connection of a space. The resource ID is "<space>:<connection id>",
// the space as configured. Provisioning takes the platform up to 45 minutes.
// The tunnels' pre-shared keys are secrets: they go to state (sensitive) and
// nowhere else.
#include "stratova/resource_stratova_space_vpn_connection.h"

#include <any>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "framework/resource_data.h"
#include "framework/schema.h"
#include "framework/waiter.h"
#include "stratova/config.h"
#include "stratova/helper.h"
#include "stratova/resource_declaration.h"

namespace stratova {
namespace {

using namespace std::chrono_literals;
using framework::Attribute;
using framework::Record;
using framework::ResourceData;
using framework::Schema;
using framework::Value;

// ---- Schema

Schema tunnelSchema() {
  // Marking the key sensitive hides it in plans and output, but the state still holds its value.
  return Schema{
      {"ip", Attribute::String().Optional().Computed().Description(
                 "The platform's address of the tunnel.")},  // "ip", not "customer_ip"
      {"pre_shared_key", Attribute::String().Optional().Computed().Sensitive().Description(
                             "The tunnel's pre-shared key; hidden in plans and output.")},
  };
}

// Every required attribute forces replacement, so there is no update function. The create request
// carries `name`, `public_ip` and `routable_cidrs`, with the space passed beside them; the
// computed attributes get their values from the read.
Schema vpnConnectionSchema() {
  return Schema{
      {"space", Attribute::String().Required().ForcesReplacement().Description(
                    "The name or identifier of the space. Changing it replaces the connection.")},
      {"name", Attribute::String().Required().ForcesReplacement().Description(
                   "The connection's name. Changing it replaces the connection.")},
      {"public_ip", Attribute::String().Required().ForcesReplacement().Description(
                        "The public IP address of the gateway at the other end. Changing it "
                        "replaces the connection.")},
      {"routable_cidrs",
       Attribute::Set(Attribute::String())
           .Required()
           .ForcesReplacement()
           .Description("The networks at the other end that are routed through the VPN, as CIDRs. "
                        "Changing them replaces the connection.")},
      {"space_cidr_block",
       Attribute::String().Computed().Description("The space's address block on the VPN.")},
      {"ike_version",
       Attribute::Int().Computed().Description("The IKE protocol version of the connection.")},
      {"tunnels",
       Attribute::ListOf(tunnelSchema())
           .Optional()
           .Computed()
           .Description("The connection's tunnels, each with its address and pre-shared key.")},
  };
}

// Under this key the create keeps the connection its wait last fetched, for
// the read that follows.
std::string vpnInfoKey(const std::string& id) { return "VPNConnectionInfo " + id; }

base::Error resourceStratovaSpaceVPNConnectionRead(ResourceData& d, const Config& config);

// ---- Create

base::Error resourceStratovaSpaceVPNConnectionCreate(ResourceData& d, const Config& config) {
  const std::string space = d.GetString("space");
  const apiclient::VPNConnectionCreateOpts opts{
      .Name = d.GetString("name"),
      .PublicIP = d.GetString("public_ip"),
      .RoutableCIDRs = d.GetStringList("routable_cidrs"),
  };

  auto created = config.Api->VPNConnectionCreate(space, opts);
  if (!created.ok()) return base::Error::WrapPrefix("Error creating VPN", created.error());
  const std::string vpn = created->ID;

  base::Logf("[DEBUG] Waiting for VPN ({}) to be allocated", vpn);
  const framework::StateChangeConf active{
      .refresh = [&]() -> framework::RefreshResult {
        auto info = config.Api->VPNConnectionInfo(space, vpn);
        if (!info.ok()) {
          return {.error = base::Error::WrapPrefix("Error getting VPN status", info.error())};
        }
        std::string status = info->Status;
        return {.object = std::any(std::move(*info)), .state = std::move(status)};
      },
      .pending = {"pending", "provisioning"},
      .target = {"active"},
      .timeout = 45min,
  };
  auto waited = framework::WaitForState(active, config.clock());
  if (!waited.ok()) {
    // The connection exists on the platform whatever became of it: recorded,
    // the host can destroy or replace it, where a retry would otherwise
    // create a second one and leave this one behind.
    d.SetId(buildCompositeID(space, vpn));
    return base::Error::WrapPrefix("Error waiting for VPN to become available", waited.error());
  }

  d.SetId(buildCompositeID(space, vpn));
  // The wait's last poll is the active connection as it is now.
  d.KeepAnswer(vpnInfoKey(d.Id()), std::any_cast<apiclient::VPNConnection>(*waited));
  return resourceStratovaSpaceVPNConnectionRead(d, config);
}

// ---- Read

base::Error resourceStratovaSpaceVPNConnectionRead(ResourceData& d, const Config& config) {
  auto parts = parseCompositeID(d.Id());
  if (!parts.ok()) return parts.error();
  const auto& [space, vpn] = *parts;

  // 2. The state stays as it was when this fails; after the create's wait
  // the connection is at hand.
  std::optional<apiclient::VPNConnection> held =
      d.TakeAnswer<apiclient::VPNConnection>(vpnInfoKey(d.Id()));
  base::Result<apiclient::VPNConnection> info =
      held ? base::Result<apiclient::VPNConnection>(std::move(*held))
           : config.Api->VPNConnectionInfo(space, vpn);
  if (!info.ok()) return base::Error::WrapPrefix("Error reading VPN information", info.error());

  // 3. Tunnels in the platform's order.
  std::vector<Record> tunnels;
  for (const apiclient::VPNConnectionTunnel& t : info->Tunnels) {
    tunnels.push_back(
        {{"ip", Value::String(t.IP)}, {"pre_shared_key", Value::String(t.PreSharedKey)}});
  }
  return d.SetAll({
      {"space", space},
      {"name", info->Name},
      {"public_ip", info->PublicIP},
      {"routable_cidrs", info->RoutableCIDRs},
      {"space_cidr_block", info->SpaceCIDRBlock},
      {"ike_version", info->IKEVersion},
      {"tunnels", std::move(tunnels)},
  });
}

// ---- Delete

base::Error resourceStratovaSpaceVPNConnectionDelete(ResourceData& d, const Config& config) {
  auto parts = parseCompositeID(d.Id());
  if (!parts.ok()) return parts.error();
  if (auto destroyed = config.Api->VPNConnectionDestroy(parts->first, parts->second);
      !destroyed.ok()) {
    return base::Error::WrapPrefix("Error deleting VPN", destroyed.error());
  }
  d.SetId("");
  return {};
}

}  // namespace

// An import can pass the ID through as given because it holds both parts the read needs, and the
// read fills in every attribute from there.
framework::Resource resourceStratovaSpaceVPNConnection() {
  return makeResource({
      .schema = vpnConnectionSchema(),
      .create = resourceStratovaSpaceVPNConnectionCreate,
      .read = resourceStratovaSpaceVPNConnectionRead,
      .del = resourceStratovaSpaceVPNConnectionDelete,
      .importer = importPassThrough(),
      .description = "Creates a VPN connection (IKE with pre-shared keys) from a private space to "
                     "a gateway, waits until it is active, and reports its tunnels.",
      .import_note =
          "The import ID is the space's name or identifier and the connection's identifier joined "
          "by a colon, as `my-space:01234567-89ab-cdef-0123-456789abcdef`.",
  });
}

}  // namespace stratova
