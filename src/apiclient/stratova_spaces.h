// Records of the private-space calls: spaces, their NAT and inbound rulesets,
// member access, peerings and VPN connections. Included by stratova.h; the
// calls themselves are members of Service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apiclient/stratova_common.h"

namespace apiclient {

struct Space {
  std::string CIDR{};  // "cidr"
  std::string CreatedAt{};
  std::string DataCIDR{};  // "data_cidr"
  std::string ID{};
  std::string Name{};
  IDName Organization{};  // only "name" is sent by the platform
  IDName Region{};
  bool Shield = false;
  std::string State{};
  IDName Team{};
  std::string UpdatedAt{};
};

struct SpaceCreateOpts {
  std::optional<std::string> CIDR{};      // "cidr"
  std::optional<std::string> DataCIDR{};  // "data_cidr"
  std::string Name{};
  std::optional<std::string> Region{};
  std::optional<bool> Shield{};
  std::string Team{};
};

struct SpaceUpdateOpts {
  std::optional<std::string> Name{};
};

struct SpaceNAT {
  std::string CreatedAt{};
  std::vector<std::string> Sources{};
  std::string State{};
  std::string UpdatedAt{};
};

struct InboundRule {
  std::string Action{};
  std::string Source{};
};

struct InboundRuleset {
  std::string CreatedAt{};
  std::string CreatedBy{};  // "created_by"
  std::string ID{};
  std::vector<InboundRule> Rules{};
  IDName Space{};
};

struct InboundRulesetCreateOpts {
  // An empty list leaves the "rules" key out of the body.
  std::vector<InboundRule> Rules{};
};

struct SpacePermission {
  std::string Description{};
  std::string Name{};
};

struct SpaceUser {
  std::string Email{};
  std::string ID{};
};

struct SpaceAppAccess {
  std::string CreatedAt{};
  std::string ID{};
  std::vector<SpacePermission> Permissions{};
  IDName Space{};
  std::string UpdatedAt{};
  SpaceUser User{};
};

struct SpaceAppAccessPermission {
  std::string Name{};
};

struct SpaceAppAccessUpdateOpts {
  // Always sent, "[]" when empty.
  std::vector<SpaceAppAccessPermission> Permissions{};
};

struct Peering {
  std::string AWSAccountID{};             // "aws_account_id"
  std::string AWSRegion{};                // "aws_region"
  std::string AWSVPCID{};                 // "aws_vpc_id"
  std::vector<std::string> CIDRBlocks{};  // "cidr_blocks"
  std::string Expires{};
  std::string PcxID{};  // "pcx_id"
  std::string Status{};
  std::string Type{};
};

struct PeeringInfo {
  std::string AWSAccountID{};                        // "aws_account_id"
  std::string AWSRegion{};                           // "aws_region"
  std::vector<std::string> DynoCIDRBlocks{};         // "dyno_cidr_blocks"
  std::vector<std::string> SpaceCIDRBlocks{};        // "space_cidr_blocks"
  std::vector<std::string> UnavailableCIDRBlocks{};  // "unavailable_cidr_blocks"
  std::string VPCCIDR{};                             // "vpc_cidr"
  std::string VPCID{};                               // "vpc_id"
};

struct VPNConnectionTunnel {
  std::string CustomerIP{};  // "customer_ip"
  std::string IP{};
  std::string LastStatusChange{};  // "last_status_change"
  std::string PreSharedKey{};      // "pre_shared_key"; a secret
  std::string Status{};
  std::string StatusMessage{};  // "status_message"
};

struct VPNConnection {
  std::string ID{};
  int64_t IKEVersion = 0;  // "ike_version"
  std::string Name{};
  std::string PublicIP{};                    // "public_ip"
  std::vector<std::string> RoutableCIDRs{};  // "routable_cidrs"
  std::string SpaceCIDRBlock{};              // "space_cidr_block"
  std::string Status{};
  std::string StatusMessage{};  // "status_message"
  std::vector<VPNConnectionTunnel> Tunnels{};
};

struct VPNConnectionCreateOpts {
  std::string Name{};
  std::string PublicIP{};                    // "public_ip"
  std::vector<std::string> RoutableCIDRs{};  // "routable_cidrs"
};

}  // namespace apiclient
