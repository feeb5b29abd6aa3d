// Private spaces: the space itself, its NAT and inbound ruleset, member
// access, peerings and VPN connections.
#include "apiclient/call.h"

namespace apiclient {

using json_codec::json;
using json_codec::Read;
using json_codec::Write;

// Describes private spaces and what hangs off them in JSON, and sends the calls that read and
// change them. A method picks the verb and fills the identities into a path; detail::Call sends it
// without options, detail::CallWith adds a body made by the matching Encode overload, and the
// answer goes into the named record through Decode. Records that contain other records rely on the
// overloads for the inner types, so a new nested type needs its own. Several calls share a path
// and differ just in the verb.
void Decode(const json& j, Space& r) {
  constexpr char kRecord[] = "Space";
  Read(j, kRecord, "cidr", r.CIDR);
  Read(j, kRecord, "created_at", r.CreatedAt);
  Read(j, kRecord, "data_cidr", r.DataCIDR);
  Read(j, kRecord, "id", r.ID);
  Read(j, kRecord, "name", r.Name);
  Read(j, kRecord, "organization", r.Organization);
  Read(j, kRecord, "region", r.Region);
  Read(j, kRecord, "shield", r.Shield);
  Read(j, kRecord, "state", r.State);
  Read(j, kRecord, "team", r.Team);
  Read(j, kRecord, "updated_at", r.UpdatedAt);
}

void Decode(const json& j, SpaceNAT& r) {
  constexpr char kRecord[] = "SpaceNAT";
  Read(j, kRecord, "created_at", r.CreatedAt);
  Read(j, kRecord, "sources", r.Sources);
  Read(j, kRecord, "state", r.State);
  Read(j, kRecord, "updated_at", r.UpdatedAt);
}

// InboundRule travels both ways, so a member added here usually has to be added to its Encode
// overload too.
void Decode(const json& j, InboundRule& r) {
  Read(j, "InboundRuleset.rules", "action", r.Action);
  Read(j, "InboundRuleset.rules", "source", r.Source);
}

// The "rules" list is decoded element by element with the InboundRule overload above.
void Decode(const json& j, InboundRuleset& r) {
  constexpr char kRecord[] = "InboundRuleset";
  Read(j, kRecord, "created_at", r.CreatedAt);
  Read(j, kRecord, "created_by", r.CreatedBy);
  Read(j, kRecord, "id", r.ID);
  Read(j, kRecord, "rules", r.Rules);
  Read(j, kRecord, "space", r.Space);
}

// Permissions as answered carry a description. Those in an update are a separate type,
// SpaceAppAccessPermission, which has the name alone.
void Decode(const json& j, SpacePermission& r) {
  Read(j, "SpaceAppAccess.permissions", "description", r.Description);
  Read(j, "SpaceAppAccess.permissions", "name", r.Name);
}

void Decode(const json& j, SpaceUser& r) {
  Read(j, "SpaceAppAccess.user", "email", r.Email);
  Read(j, "SpaceAppAccess.user", "id", r.ID);
}

// Combines the two records above: a list of permissions and a single user, each labelled with its
// dotted name.
void Decode(const json& j, SpaceAppAccess& r) {
  constexpr char kRecord[] = "SpaceAppAccess";
  Read(j, kRecord, "created_at", r.CreatedAt);
  Read(j, kRecord, "id", r.ID);
  Read(j, kRecord, "permissions", r.Permissions);
  Read(j, kRecord, "space", r.Space);
  Read(j, kRecord, "updated_at", r.UpdatedAt);
  Read(j, kRecord, "user", r.User);
}

// One peering of a space. The VPC is read from "aws_vpc_id" here but from "vpc_id" in PeeringInfo,
// so the two decoders cannot share their keys.
void Decode(const json& j, Peering& r) {
  constexpr char kRecord[] = "Peering";
  Read(j, kRecord, "aws_account_id", r.AWSAccountID);
  Read(j, kRecord, "aws_region", r.AWSRegion);
  Read(j, kRecord, "aws_vpc_id", r.AWSVPCID);
  Read(j, kRecord, "cidr_blocks", r.CIDRBlocks);
  Read(j, kRecord, "expires", r.Expires);
  Read(j, kRecord, "pcx_id", r.PcxID);
  Read(j, kRecord, "status", r.Status);
  Read(j, kRecord, "type", r.Type);
}

// Describes the space's side as a whole, not one peering. The three CIDR lists stay apart because
// they come under separate keys.
void Decode(const json& j, PeeringInfo& r) {
  constexpr char kRecord[] = "PeeringInfo";
  Read(j, kRecord, "aws_account_id", r.AWSAccountID);
  Read(j, kRecord, "aws_region", r.AWSRegion);
  Read(j, kRecord, "dyno_cidr_blocks", r.DynoCIDRBlocks);
  Read(j, kRecord, "space_cidr_blocks", r.SpaceCIDRBlocks);
  Read(j, kRecord, "unavailable_cidr_blocks", r.UnavailableCIDRBlocks);
  Read(j, kRecord, "vpc_cidr", r.VPCCIDR);
  Read(j, kRecord, "vpc_id", r.VPCID);
}

void Decode(const json& j, VPNConnectionTunnel& r) {
  constexpr char kRecord[] = "VPNConnection.tunnels";
  Read(j, kRecord, "customer_ip", r.CustomerIP);
  Read(j, kRecord, "ip", r.IP);
  Read(j, kRecord, "last_status_change", r.LastStatusChange);
  // The key is kept as plain text in the record, so printing or logging a whole VPNConnection
  // would reveal it.
  Read(j, kRecord, "pre_shared_key", r.PreSharedKey);
  Read(j, kRecord, "status", r.Status);
  Read(j, kRecord, "status_message", r.StatusMessage);
}

// The connection and its tunnels both have "status" and "status_message"; the tunnel values stay
// in the entries of Tunnels and do not affect those read here.
void Decode(const json& j, VPNConnection& r) {
  constexpr char kRecord[] = "VPNConnection";
  Read(j, kRecord, "id", r.ID);
  Read(j, kRecord, "ike_version", r.IKEVersion);
  Read(j, kRecord, "name", r.Name);
  Read(j, kRecord, "public_ip", r.PublicIP);
  Read(j, kRecord, "routable_cidrs", r.RoutableCIDRs);
  Read(j, kRecord, "space_cidr_block", r.SpaceCIDRBlock);
  Read(j, kRecord, "status", r.Status);
  Read(j, kRecord, "status_message", r.StatusMessage);
  Read(j, kRecord, "tunnels", r.Tunnels);
}

// Optional members are left out when unset, while name and team are always written. With Name "s"
// and Team "t" alone, the body is {"name":"s","team":"t"}. Shield is an optional bool so that an
// explicit false can be told from no choice.
void Encode(json& j, const SpaceCreateOpts& o) {
  Write(j, "cidr", o.CIDR);
  Write(j, "data_cidr", o.DataCIDR);
  Write(j, "name", o.Name);
  Write(j, "region", o.Region);
  Write(j, "shield", o.Shield);
  Write(j, "team", o.Team);
}

// An unset name gives an empty object, so the request asks for no change of name.
void Encode(json& j, const SpaceUpdateOpts& o) { Write(j, "name", o.Name); }

void Encode(json& j, const InboundRule& o) {
  Write(j, "action", o.Action);
  Write(j, "source", o.Source);
}

void Encode(json& j, const InboundRulesetCreateOpts& o) {
  // An empty list writes no key at all, so the body becomes {} and not {"rules":[]}. A caller
  // cannot express "no rules" through this struct.
  if (!o.Rules.empty()) Write(j, "rules", o.Rules);
}

void Encode(json& j, const SpaceAppAccessPermission& o) { Write(j, "name", o.Name); }

// Written without a check for emptiness, unlike the rules above: an empty list goes out as
// {"permissions":[]}.
void Encode(json& j, const SpaceAppAccessUpdateOpts& o) { Write(j, "permissions", o.Permissions); }

// None of the three members is optional, so the keys are present even when the caller left a value
// empty.
void Encode(json& j, const VPNConnectionCreateOpts& o) {
  Write(j, "name", o.Name);
  Write(j, "public_ip", o.PublicIP);
  Write(j, "routable_cidrs", o.RoutableCIDRs);
}

// PUT goes to the path that InboundRulesetCurrent reads. The path holds no ruleset identity, so
// the space alone selects what is written.
base::Result<InboundRuleset> Service::InboundRulesetCreate(
    std::string_view space_identity, const InboundRulesetCreateOpts& opts) const {
  return detail::CallWith<InboundRuleset>(
      *this, "PUT", FormatPath("/spaces/%v/inbound-ruleset", {space_identity}), opts);
}

base::Result<InboundRuleset> Service::InboundRulesetCurrent(std::string_view space_identity) const {
  return detail::Call<InboundRuleset>(*this, "GET",
                                      FormatPath("/spaces/%v/inbound-ruleset", {space_identity}));
}

// Accepting is a POST to an action path below the peering. It has no options to send, hence Call
// and not CallWith.
base::Result<Peering> Service::PeeringAccept(std::string_view space_identity,
                                             std::string_view peering_identity) const {
  return detail::Call<Peering>(
      *this, "POST",
      FormatPath("/spaces/%v/peerings/%v/actions/accept", {space_identity, peering_identity}));
}

// The answer to the DELETE is decoded as a Peering, so callers get the record back and not a bare
// success.
base::Result<Peering> Service::PeeringDestroy(std::string_view space_identity,
                                              std::string_view peering_identity) const {
  return detail::Call<Peering>(
      *this, "DELETE", FormatPath("/spaces/%v/peerings/%v", {space_identity, peering_identity}));
}

base::Result<Peering> Service::PeeringInfo(std::string_view space_identity,
                                           std::string_view peering_identity) const {
  return detail::Call<Peering>(
      *this, "GET", FormatPath("/spaces/%v/peerings/%v", {space_identity, peering_identity}));
}

base::Result<apiclient::PeeringInfo> Service::PeeringInfoInfo(
    std::string_view space_identity) const {
  // The struct has to be qualified here: inside a member of Service, plain PeeringInfo finds the
  // method of that name first.
  return detail::Call<apiclient::PeeringInfo>(
      *this, "GET", FormatPath("/spaces/%v/peering-info", {space_identity}));
}

// The member is addressed by e-mail, which fills one path segment.
base::Result<SpaceAppAccess> Service::SpaceAppAccessInfo(std::string_view space_identity,
                                                         std::string_view member_email) const {
  return detail::Call<SpaceAppAccess>(
      *this, "GET", FormatPath("/spaces/%v/members/%v", {space_identity, member_email}));
}

// The path tells whose access changes and the body holds just the permissions, so the e-mail is
// not repeated in the options.
base::Result<SpaceAppAccess> Service::SpaceAppAccessUpdate(
    std::string_view space_identity, std::string_view member_email,
    const SpaceAppAccessUpdateOpts& opts) const {
  return detail::CallWith<SpaceAppAccess>(
      *this, "PATCH", FormatPath("/spaces/%v/members/%v", {space_identity, member_email}), opts);
}

// A new space has no identity yet, so the path is a constant and needs no formatting.
base::Result<Space> Service::SpaceCreate(const SpaceCreateOpts& opts) const {
  return detail::CallWith<Space>(*this, "POST", "/spaces", opts);
}

base::Result<Space> Service::SpaceDelete(std::string_view space_identity) const {
  return detail::Call<Space>(*this, "DELETE", FormatPath("/spaces/%v", {space_identity}));
}

base::Result<Space> Service::SpaceInfo(std::string_view space_identity) const {
  return detail::Call<Space>(*this, "GET", FormatPath("/spaces/%v", {space_identity}));
}

base::Result<SpaceNAT> Service::SpaceNATInfo(std::string_view space_identity) const {
  return detail::Call<SpaceNAT>(*this, "GET", FormatPath("/spaces/%v/nat", {space_identity}));
}

// Shares its path with SpaceInfo and SpaceDelete; PATCH and the body set it apart.
base::Result<Space> Service::SpaceUpdate(std::string_view space_identity,
                                         const SpaceUpdateOpts& opts) const {
  return detail::CallWith<Space>(*this, "PATCH", FormatPath("/spaces/%v", {space_identity}), opts);
}

// Posts to the collection of the space. The methods below address a single connection by adding
// its identity to this path.
base::Result<VPNConnection> Service::VPNConnectionCreate(
    std::string_view space_identity, const VPNConnectionCreateOpts& opts) const {
  return detail::CallWith<VPNConnection>(
      *this, "POST", FormatPath("/spaces/%v/vpn-connections", {space_identity}), opts);
}

// Both identities are needed, space first: space "s" and connection "v" give
// /spaces/s/vpn-connections/v.
base::Result<VPNConnection> Service::VPNConnectionDestroy(std::string_view space_identity,
                                                          std::string_view vpn_identity) const {
  return detail::Call<VPNConnection>(
      *this, "DELETE", FormatPath("/spaces/%v/vpn-connections/%v", {space_identity, vpn_identity}));
}

base::Result<VPNConnection> Service::VPNConnectionInfo(std::string_view space_identity,
                                                       std::string_view vpn_identity) const {
  return detail::Call<VPNConnection>(
      *this, "GET", FormatPath("/spaces/%v/vpn-connections/%v", {space_identity, vpn_identity}));
}

}  // namespace apiclient
