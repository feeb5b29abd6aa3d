// The fake platform's private spaces: spaces that go "allocating" →
// "allocated", their NAT records and inbound rulesets, space members,
// peering connections and their info, and VPN connections with tunnels.
//
// Objects live in FakeState::objects: "spaces" by space ID, "inbound_rulesets"
// by space ID (the current one), "space_members" by space ID and e-mail,
// "peerings" by pcx ID, "vpn_connections" by connection ID. Members whose
// names begin with "_" are the fake's own bookkeeping and never answered.
#include <cctype>

#include "support/fake_platform_state.h"

namespace fake {
namespace {

constexpr char kSpaces[] = "spaces";
constexpr char kRulesets[] = "inbound_rulesets";
constexpr char kMembers[] = "space_members";
constexpr char kPeerings[] = "peerings";
constexpr char kVPNs[] = "vpn_connections";

// The switches as FakePlatform's setters leave them, with their defaults.
json& Switches(FakeState& s) {
  // Each switch is filled in on its own, so setting one leaves the defaults of the others. The
  // result refers to the state itself, and the setters write through it.
  json& sw = s.space_switches;
  if (!sw.contains("allocating_polls")) sw["allocating_polls"] = 1;
  if (!sw.contains("allocation_outcome")) sw["allocation_outcome"] = "allocated";
  if (!sw.contains("peering_statuses")) sw["peering_statuses"] = {"provisioning", "active"};
  if (!sw.contains("vpn_statuses")) sw["vpn_statuses"] = {"pending", "provisioning", "active"};
  return sw;
}

// The object without the fake's bookkeeping members.
json Answer(const json& object) {
  // Starts as an object, so a record without public members is answered as {} and not null. Only
  // the top level is filtered.
  json out = json::object();
  for (const auto& [k, v] : object.items()) {
    if (k.empty() || k[0] != '_') out[k] = v;
  }
  return out;
}

std::string Lower(std::string text) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold for non-ASCII bytes.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string MemberKey(const std::string& space_id, const std::string& email) {
  return space_id + "/" + Lower(email);
}

// Moves a status queue on by one: the first of "_statuses" becomes the
// object's status; the last one stays.
void Advance(json& object) {
  // An object without a queue gets a null one here, which the next test turns away, so its status
  // stays as it is. Answer() hides the added member.
  json& queue = object["_statuses"];
  if (!queue.is_array() || queue.empty()) return;
  // With "pending", "provisioning", "active" queued, three calls show these in turn, and further
  // calls repeat "active" because the last entry is kept.
  object["status"] = queue.front();
  if (queue.size() > 1) queue.erase(queue.begin());
}

Reply Invalid(const std::string& message) { return ErrorReply(422, "invalid_params", message); }

Reply SpaceNotFound() { return NotFound("space"); }

// Accepts an empty string; only a missing member or another type fails. `out` is untouched on
// failure.
bool StringMember(const json& body, const char* key, std::string& out) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// A new space record and its companions (ruleset, NAT, peering info).
json& AddSpace(FakeState& s, const std::string& name, const std::string& team_name,
               const std::string& region, const std::string& cidr, const std::string& data_cidr,
               bool shield, bool allocating) {
  const json& team = s.EnsureTeam(team_name);
  const std::string id = FakeState::NewID();
  const std::string now = FakeState::Now();
  const int n = static_cast<int>(s.objects[kSpaces].size()) + 1;
  json space = {{"cidr", cidr},
                {"created_at", now},
                {"data_cidr", data_cidr},
                {"id", id},
                {"name", name},
                {"organization", {{"name", team["name"]}}},
                {"region", {{"id", FakeState::NewID()}, {"name", region}}},
                {"shield", shield},
                {"state", allocating ? "allocating" : "allocated"},
                {"team", {{"id", team["id"]}, {"name", team["name"]}}},
                {"updated_at", now}};
  // The count is copied into the space, so changing the switch later affects only spaces made
  // afterwards.
  space["_allocating_polls"] = Switches(s)["allocating_polls"];
  space["_nat"] = {"52.0." + std::to_string(n) + ".1", "52.0." + std::to_string(n) + ".2"};
  // "space_cidr_blocks" and "vpc_cidr" follow the space's own range; the dyno and unavailable
  // blocks are fixed text.
  space["_peering_info"] = {{"aws_account_id", "8473" + std::to_string(100000 + n)},
                            {"aws_region", "us-east-1"},
                            {"dyno_cidr_blocks", {"10.0.128.0/20", "10.0.144.0/20"}},
                            {"space_cidr_blocks", {cidr}},
                            {"unavailable_cidr_blocks", {"10.1.0.0/16"}},
                            {"vpc_cidr", cidr},
                            {"vpc_id", "vpc-" + id.substr(0, 8)}};
  // A space begins with one rule that allows every IPv4 source. Storing the ruleset together with
  // the space lets the ruleset GET count on finding one.
  s.objects[kRulesets][id] = {{"created_at", now},
                              {"created_by", s.account.value("email", "")},
                              {"id", FakeState::NewID()},
                              {"rules", {{{"action", "allow"}, {"source", "0.0.0.0/0"}}}},
                              {"space", {{"id", id}, {"name", name}}}};
  // Returns a reference to the stored record, which lasts until the space is removed; the local
  // `space` has been moved from.
  return s.objects[kSpaces][id] = std::move(space);
}

// `id` must not refer to text inside the space record, since the first erase destroys that record
// and the ID is used after it.
void RemoveSpace(FakeState& s, const std::string& id) {
  s.objects[kSpaces].erase(id);
  s.objects[kRulesets].erase(id);
  // These kinds are not keyed by space ID alone, so their entries are found by "_space_id". A new
  // kind that belongs to a space has to carry that member and be listed here.
  for (const char* kind : {kMembers, kPeerings, kVPNs}) {
    auto& objects = s.objects[kind];
    for (auto it = objects.begin(); it != objects.end();) {
      // Erasing makes the current iterator invalid, so the loop goes on from the one erase()
      // returns.
      it = (*it).second["_space_id"] == id ? objects.erase(it) : std::next(it);
    }
  }
}

// The space SpaceInfo reports: an allocating space settles after its polls.
json& Settle(FakeState& s, json& space) {
  // Only an allocating space changes, so a settled state is final. Of the routes, only GET
  // /spaces/{} comes through here; reads of the NAT or the ruleset do not count as polls.
  if (space["state"] == "allocating") {
    // With a count of 1, the first poll lowers it to 0 and still shows "allocating"; the second
    // shows the outcome. A count of 0 settles on the first poll.
    int polls = space["_allocating_polls"].get<int>();
    if (polls > 0) {
      space["_allocating_polls"] = polls - 1;
    } else {
      // Unlike the count, the outcome is read at this moment, so a switch set while a space is
      // allocating still applies to it.
      space["state"] = Switches(s)["allocation_outcome"];
    }
  }
  return space;
}

// The object of `kind` with `id` inside the space `space_id`, or null.
json* FindInSpace(FakeState& s, const char* kind, const std::string& space_id,
                  const std::string& id) {
  auto& objects = s.objects[kind];
  auto it = objects.find(id);
  // An object of another space is treated as missing, so a valid ID under the wrong space gets the
  // same answer as an unknown one.
  if (it == objects.end() || it->second["_space_id"] != space_id) return nullptr;
  return &it->second;
}

void RegisterSpaceCalls(FakePlatform& platform) {
  platform.Handle("POST", "/spaces", [](const Call& call, FakeState& s) {
    json body;
    if (!call.ParseBody(body) || !body.is_object()) return BadRequest("Invalid JSON body.");
    std::string name, team;
    if (!StringMember(body, "name", name) || !StringMember(body, "team", team)) {
      return Invalid("Name and team are required.");
    }
    // FindSpace looks at IDs too, so a name equal to an existing space's ID is also refused.
    if (FindSpace(s, name) != nullptr) return Invalid("Name is already taken.");
    // Defaults for members the body leaves out. CreateSpace passes its own literals for these, so
    // a change here does not reach it.
    const std::string region = body.value("region", "virginia");
    const std::string cidr = body.value("cidr", "10.0.0.0/16");
    const std::string data_cidr = body.value("data_cidr", "10.1.0.0/16");
    const bool shield = body.value("shield", false);
    // Spaces made by this call start as allocating; only CreateSpace can make one that is ready at
    // once.
    return JSONReply(201, Answer(AddSpace(s, name, team, region, cidr, data_cidr, shield,
                                          /*allocating=*/true)));
  });
  platform.Handle("GET", "/spaces/{}", [](const Call& call, FakeState& s) {
    json* space = FindSpace(s, call.args[0]);
    if (space == nullptr) return SpaceNotFound();
    // Settles before answering, so the reply shows the state after this poll has been counted.
    return JSONReply(200, Answer(Settle(s, *space)));
  });
  platform.Handle("PATCH", "/spaces/{}", [](const Call& call, FakeState& s) {
    json* space = FindSpace(s, call.args[0]);
    if (space == nullptr) return SpaceNotFound();
    json body;
    if (!call.ParseBody(body) || !body.is_object()) return BadRequest("Invalid JSON body.");
    // A body without a string "name" is not an error: the space is answered as it stands, with
    // "updated_at" unchanged.
    if (std::string name; StringMember(body, "name", name)) {
      json* other = FindSpace(s, name);
      // Finding the space itself is allowed, so sending the present name again succeeds.
      if (other != nullptr && other != space) return Invalid("Name is already taken.");
      (*space)["name"] = name;
      (*space)["updated_at"] = FakeState::Now();
      // The ruleset holds its own copy of the space's name and would go on showing the old one.
      s.objects[kRulesets][(*space)["id"].get<std::string>()]["space"]["name"] = name;
    }
    return JSONReply(200, Answer(*space));
  });
  platform.Handle("DELETE", "/spaces/{}", [](const Call& call, FakeState& s) {
    json* space = FindSpace(s, call.args[0]);
    if (space == nullptr) return SpaceNotFound();
    // Taken before RemoveSpace destroys the record; the ID passed on comes from this copy as well.
    const json answer = Answer(*space);
    RemoveSpace(s, answer["id"].get<std::string>());
    return JSONReply(200, answer);
  });
  platform.Handle("GET", "/spaces/{}/nat", [](const Call& call, FakeState& s) {
    json* space = FindSpace(s, call.args[0]);
    if (space == nullptr) return SpaceNotFound();
    // Built from the space record, with both times taken from the space. The state is "enabled"
    // even while the space is still allocating.
    return JSONReply(200, {{"created_at", (*space)["created_at"]},
                           {"sources", (*space)["_nat"]},
                           {"state", "enabled"},
                           {"updated_at", (*space)["updated_at"]}});
  });
  platform.Handle("GET", "/spaces/{}/peering-info", [](const Call& call, FakeState& s) {
    json* space = FindSpace(s, call.args[0]);
    if (space == nullptr) return SpaceNotFound();
    // Answered without Answer(), as none of the members inside begins with "_".
    return JSONReply(200, (*space)["_peering_info"]);
  });
}

void RegisterRulesetCalls(FakePlatform& platform) {
  platform.Handle("GET", "/spaces/{}/inbound-ruleset", [](const Call& call, FakeState& s) {
    json* space = FindSpace(s, call.args[0]);
    if (space == nullptr) return SpaceNotFound();
    // The path may name the space by name or ID, while rulesets are keyed by ID, so the ID is
    // taken from the record found.
    return JSONReply(200, s.objects[kRulesets][(*space)["id"].get<std::string>()]);
  });
  // Every write is a new ruleset, with an identifier of its own.
  platform.Handle("PUT", "/spaces/{}/inbound-ruleset", [](const Call& call, FakeState& s) {
    json* space = FindSpace(s, call.args[0]);
    if (space == nullptr) return SpaceNotFound();
    json body;
    if (!call.ParseBody(body) || !body.is_object()) return BadRequest("Invalid JSON body.");
    // The new list is built aside and stored only once every rule has passed, so a bad rule leaves
    // the current ruleset alone. A body without "rules" stores an empty list.
    json rules = json::array();
    if (auto it = body.find("rules"); it != body.end()) {
      if (!it->is_array()) return Invalid("Rules must be a list.");
      for (const json& rule : *it) {
        // A missing member reads as null through the default and fails is_string() like any wrong
        // type.
        if (!rule.is_object() || !rule.value("action", json()).is_string() ||
            !rule.value("source", json()).is_string()) {
          return Invalid("Each rule needs an action and a source.");
        }
        // Copies the two known members only; anything else in a rule is dropped.
        rules.push_back({{"action", rule["action"]}, {"source", rule["source"]}});
      }
    }
    const std::string id = (*space)["id"].get<std::string>();
    // Replaces the whole entry, so the previous ruleset and its ID are gone.
    json& ruleset =
        s.objects[kRulesets][id] = {{"created_at", FakeState::Now()},
                                    {"created_by", s.account.value("email", "")},
                                    {"id", FakeState::NewID()},
                                    {"rules", rules},
                                    {"space", {{"id", id}, {"name", (*space)["name"]}}}};
    return JSONReply(200, ruleset);
  });
}

void RegisterMemberCalls(FakePlatform& platform) {
  platform.Handle("GET", "/spaces/{}/members/{}", [](const Call& call, FakeState& s) {
    json* space = FindSpace(s, call.args[0]);
    if (space == nullptr) return SpaceNotFound();
    auto& members = s.objects[kMembers];
    // The e-mail in the path goes through MemberKey, so its letter case does not matter.
    auto it = members.find(MemberKey((*space)["id"].get<std::string>(), call.args[1]));
    if (it == members.end()) return NotFound("space member");
    return JSONReply(200, Answer(it->second));
  });
  platform.Handle("PATCH", "/spaces/{}/members/{}", [](const Call& call, FakeState& s) {
    json* space = FindSpace(s, call.args[0]);
    if (space == nullptr) return SpaceNotFound();
    auto& members = s.objects[kMembers];
    auto it = members.find(MemberKey((*space)["id"].get<std::string>(), call.args[1]));
    if (it == members.end()) return NotFound("space member");
    json body;
    // A body that does not parse gets the same 422 as a wrong "permissions" member, not the
    // BadRequest that the space and ruleset calls give.
    if (!call.ParseBody(body) || !body.is_object() || !body.contains("permissions") ||
        !body["permissions"].is_array()) {
      return Invalid("Permissions must be a list.");
    }
    // The list sent replaces the old one as a whole, and [] takes all permissions away. It is
    // built aside so that a bad entry changes nothing.
    json permissions = json::array();
    for (const json& p : body["permissions"]) {
      if (!p.is_object() || !p.value("name", json()).is_string()) {
        return Invalid("Each permission needs a name.");
      }
      const std::string name = p["name"].get<std::string>();
      // The description is made from the name, so "deploy" gives "May deploy apps of the space.";
      // one sent by the client is ignored.
      permissions.push_back(
          {{"description", "May " + name + " apps of the space."}, {"name", name}});
    }
    it->second["permissions"] = permissions;
    it->second["updated_at"] = FakeState::Now();
    return JSONReply(200, Answer(it->second));
  });
}

void RegisterPeeringCalls(FakePlatform& platform) {
  platform.Handle("POST", "/spaces/{}/peerings/{}/actions/accept",
                  [](const Call& call, FakeState& s) {
                    json* space = FindSpace(s, call.args[0]);
                    if (space == nullptr) return SpaceNotFound();
                    json* peering = FindInSpace(s, kPeerings, (*space)["id"], call.args[1]);
                    if (peering == nullptr) return NotFound("peering connection");
                    // The status stays "pending-acceptance" until a GET moves the queue on, so a
                    // second accept before that passes and starts the queue afresh.
                    if ((*peering)["status"] != "pending-acceptance") {
                      return Invalid("The peering connection is not pending acceptance.");
                    }
                    (*peering)["_statuses"] = Switches(s)["peering_statuses"];
                    // Accepting only sets the queue, so this answer still shows
                    // "pending-acceptance". By default the next GET shows "provisioning" and later
                    // ones "active".
                    return JSONReply(200, Answer(*peering));
                  });
  platform.Handle("GET", "/spaces/{}/peerings/{}", [](const Call& call, FakeState& s) {
    json* space = FindSpace(s, call.args[0]);
    if (space == nullptr) return SpaceNotFound();
    json* peering = FindInSpace(s, kPeerings, (*space)["id"], call.args[1]);
    if (peering == nullptr) return NotFound("peering connection");
    // Reading is what moves the status on, one step for each GET. A peering not yet accepted has
    // no queue and keeps its status.
    Advance(*peering);
    return JSONReply(200, Answer(*peering));
  });
  platform.Handle("DELETE", "/spaces/{}/peerings/{}", [](const Call& call, FakeState& s) {
    json* space = FindSpace(s, call.args[0]);
    if (space == nullptr) return SpaceNotFound();
    json* peering = FindInSpace(s, kPeerings, (*space)["id"], call.args[1]);
    if (peering == nullptr) return NotFound("peering connection");
    // Copied before the erase. Its "pcx_id" is also the key in the map, since AddPeering uses one
    // value for both.
    const json answer = Answer(*peering);
    s.objects[kPeerings].erase(answer["pcx_id"].get<std::string>());
    return JSONReply(200, answer);
  });
}

void RegisterVPNCalls(FakePlatform& platform) {
  platform.Handle("POST", "/spaces/{}/vpn-connections", [](const Call& call, FakeState& s) {
    json* space = FindSpace(s, call.args[0]);
    if (space == nullptr) return SpaceNotFound();
    json body;
    if (!call.ParseBody(body) || !body.is_object()) return BadRequest("Invalid JSON body.");
    std::string name, public_ip;
    // Checks types only: empty strings pass, and the entries of "routable_cidrs" are stored as
    // sent.
    if (!StringMember(body, "name", name) || !StringMember(body, "public_ip", public_ip) ||
        !body.contains("routable_cidrs") || !body["routable_cidrs"].is_array()) {
      return Invalid("Name, public IP and routable CIDRs are required.");
    }
    const std::string id = FakeState::NewID();
    const std::string now = FakeState::Now();
    json tunnels = json::array();
    for (int i = 1; i <= 2; ++i) {
      tunnels.push_back({{"customer_ip", public_ip},
                         {"ip", "52.44.7." + std::to_string(i)},
                         {"last_status_change", now},
                         {"pre_shared_key", "psk-" + FakeState::NewID()},
                         {"status", "UP"},
                         {"status_message", ""}});
    }
    json vpn = {{"id", id},
                {"ike_version", 1},
                {"name", name},
                {"public_ip", public_ip},
                {"routable_cidrs", body["routable_cidrs"]},
                {"space_cidr_block", (*space)["cidr"]},
                {"status", "pending"},
                {"status_message", ""},
                {"tunnels", tunnels}};
    // FindInSpace and RemoveSpace both go by this member; without it the connection could be
    // neither read nor removed with its space.
    vpn["_space_id"] = (*space)["id"];
    // The queue is copied at creation, so SetVPNConnectionStatuses has to be called before the
    // connection is made.
    vpn["_statuses"] = Switches(s)["vpn_statuses"];
    // Answers "pending" without moving the queue. The default queue also begins with "pending", so
    // the first GET repeats it and the third shows "active".
    return JSONReply(201, Answer(s.objects[kVPNs][id] = std::move(vpn)));
  });
  platform.Handle("GET", "/spaces/{}/vpn-connections/{}", [](const Call& call, FakeState& s) {
    json* space = FindSpace(s, call.args[0]);
    if (space == nullptr) return SpaceNotFound();
    json* vpn = FindInSpace(s, kVPNs, (*space)["id"], call.args[1]);
    if (vpn == nullptr) return NotFound("VPN connection");
    Advance(*vpn);
    return JSONReply(200, Answer(*vpn));
  });
  platform.Handle("DELETE", "/spaces/{}/vpn-connections/{}", [](const Call& call, FakeState& s) {
    json* space = FindSpace(s, call.args[0]);
    if (space == nullptr) return SpaceNotFound();
    json* vpn = FindInSpace(s, kVPNs, (*space)["id"], call.args[1]);
    if (vpn == nullptr) return NotFound("VPN connection");
    // Copied first, as the erase leaves `vpn` dangling.
    const json answer = Answer(*vpn);
    s.objects[kVPNs].erase(answer["id"].get<std::string>());
    return JSONReply(200, answer);
  });
}

}  // namespace

// The ID is tried first, then an exact, case-sensitive match on the name. The pointer leads into
// the state and holds until that space is removed; null means no match.
json* FindSpace(FakeState& s, std::string_view name_or_id) {
  auto& spaces = s.objects[kSpaces];
  if (auto it = spaces.find(std::string(name_or_id)); it != spaces.end()) return &it->second;
  for (auto& [id, space] : spaces) {
    if (space["name"] == name_or_id) return &space;
  }
  return nullptr;
}

void RegisterSpaceEndpoints(FakePlatform& platform) {
  RegisterSpaceCalls(platform);
  RegisterRulesetCalls(platform);
  RegisterMemberCalls(platform);
  RegisterPeeringCalls(platform);
  RegisterVPNCalls(platform);
}

// With 2 and "allocated", a space created afterwards shows "allocating" for two GETs and
// "allocated" on the third. Spaces already made keep their count but take the new outcome if they
// have not settled.
void FakePlatform::SetSpaceAllocation(int allocating_polls, std::string outcome) {
  WithState([&](FakeState& s) {
    Switches(s)["allocating_polls"] = allocating_polls;
    Switches(s)["allocation_outcome"] = outcome;
  });
}

// A peering copies the list when it is accepted, so this must be called before the accept. An
// empty list leaves the status at "pending-acceptance".
void FakePlatform::SetPeeringStatusesAfterAccept(std::vector<std::string> statuses) {
  WithState([&](FakeState& s) { Switches(s)["peering_statuses"] = statuses; });
}

// Applies to connections created later and governs their GETs only; creation answers "pending"
// whatever the list holds. An empty list keeps them there.
void FakePlatform::SetVPNConnectionStatuses(std::vector<std::string> statuses) {
  WithState([&](FakeState& s) { Switches(s)["vpn_statuses"] = statuses; });
}

// Goes round the HTTP route and its check for a taken name, so the caller has to choose a free
// one. With `allocating` false the space is "allocated" at once and GETs use up no polls.
std::string FakePlatform::CreateSpace(const std::string& name, const std::string& team,
                                      bool allocating) {
  std::string id;
  WithState([&](FakeState& s) {
    // The ID is copied out as a string while the state is still held, so no reference into the
    // state leaves the call.
    id = AddSpace(s, name, team, "virginia", "10.0.0.0/16", "10.1.0.0/16", false, allocating)["id"];
  });
  return id;
}

// Returns the ID of the user, not of the member record, or an empty string when the space is not
// found.
std::string FakePlatform::AddSpaceMember(const std::string& space, const std::string& email) {
  std::string user_id;
  WithState([&](FakeState& s) {
    json* found = FindSpace(s, space);
    if (found == nullptr) return;
    const std::string space_id = (*found)["id"];
    user_id = FakeState::NewID();
    const std::string now = FakeState::Now();
    // Adding the same e-mail again, in any letter case, replaces the record: the permissions are
    // empty again and the user ID is new.
    s.objects[kMembers][MemberKey(space_id, email)] = {
        {"created_at", now},
        {"id", FakeState::NewID()},
        {"permissions", json::array()},
        {"space", {{"id", space_id}, {"name", (*found)["name"]}}},
        {"updated_at", now},
        {"user", {{"email", email}, {"id", user_id}}},
        {"_space_id", space_id}};
  });
  return user_id;
}

// Returns the ID the peering is stored under, or an empty string when the space is not found, even
// if an ID was asked for.
std::string FakePlatform::AddPeering(const std::string& space, const std::string& wanted_id) {
  std::string pcx_id;
  WithState([&](FakeState& s) {
    json* found = FindSpace(s, space);
    if (found == nullptr) return;
    // An empty `wanted_id` gives "pcx-" and 17 characters of a new ID. One already in use replaces
    // that peering, even in another space, since the map is keyed by this ID alone.
    pcx_id = wanted_id.empty() ? "pcx-" + FakeState::NewID().substr(0, 17) : wanted_id;
    s.objects[kPeerings][pcx_id] = {
        {"aws_account_id", "123456789012"}, {"aws_region", "us-east-1"},
        {"aws_vpc_id", "vpc-0a1b2c3d"},     {"cidr_blocks", {"172.16.0.0/16"}},
        {"expires", FakeState::Now()},      {"pcx_id", pcx_id},
        {"status", "pending-acceptance"},   {"type", "customer-managed"},
        {"_space_id", (*found)["id"]}};
  });
  return pcx_id;
}

}  // namespace fake
