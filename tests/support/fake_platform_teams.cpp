// The fake platform's team members, team app collaborators and account
// features.
//
// - Members are listed in e-mail order, at most kMemberPage of them per
//   answer (206 and a Next-Range header when more follow), as the platform
//   pages its lists.
// - Collaborators can be added only to team apps; they are found by their
//   identifier or their user's e-mail, and every answer names the app as it
//   is named now.
// - The account has every feature of a fixed catalogue; the endpoints only
//   switch a feature's enabled flag.
#include <algorithm>
#include <iterator>
#include <vector>

#include "support/fake_platform_state.h"

namespace fake {
namespace {

// These strings are the kinds under FakeState::objects, so a test that calls StoredObject for one
// of these records has to pass the same spelling.
constexpr char kMembers[] = "team-members";              // member ID to member (+ "team": team ID)
constexpr char kCollaborators[] = "collaborators";       // collaborator ID to collaborator
constexpr char kAccountFeatures[] = "account-features";  // feature ID to feature

constexpr size_t kMemberPage = 200;

const char* const kRoles[] = {"admin", "collaborator", "member", "owner", "viewer"};

struct Permission {
  const char* name;
  const char* description;
};
// PermissionRecords searches this table from front to back, so its order has no effect on answers;
// an added row is accepted in requests at once.
const Permission kPermissions[] = {
    {"deploy", "Create releases, builds and add-ons for the app."},
    {"manage", "Change the app's settings, collaborators and billing."},
    {"operate", "Restart and scale the app's processes."},
    {"view", "See the app, its settings and its logs."},
};

struct CatalogueFeature {
  const char* name;
  const char* display_name;
  const char* state;
  bool enabled;
};
const CatalogueFeature kAccountCatalogue[] = {
    {"dashboard-metrics-beta", "Dashboard metrics", "beta", false},
    {"team-usage-reports", "Team usage reports", "general", true},
    {"early-access-stacks", "Early access stacks", "alpha", false},
};

// For a body that parsed as an object but holds unacceptable values (422); a body that does not
// parse goes to BadRequest instead.
Reply Invalid(const std::string& message) { return ErrorReply(422, "invalid_params", message); }

// Taking the array by reference keeps its length N, and comparing a std::string with each entry
// compares text, not pointers. The match is exact, so "Admin" is not a valid role.
template <size_t N>
bool OneOf(const std::string& value, const char* const (&valid)[N]) {
  return std::find(std::begin(valid), std::end(valid), value) != std::end(valid);
}

// An empty string counts as absent, so {"email": ""} gets the same answer as a body without the
// key. Handlers call this before get<std::string>(), which throws on a value of another type.
bool IsString(const json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() && !it->get<std::string>().empty();
}

// ---- Members

json MemberAnswer(const json& member) {
  // The copy matters: the stored record must keep "team", since FindMember and the list handler
  // use it to tell one team's members from another's.
  json out = member;
  out.erase("team");
  return out;
}

// The member of this team with this e-mail or ID, or null.
json* FindMember(FakeState& s, const json& team, const std::string& email_or_id) {
  // All teams share one map, so the team is compared before the e-mail or ID. The returned pointer
  // refers to the stored record: writes through it are kept, and it stays valid while other
  // members are added, until this one is erased.
  for (auto& [id, member] : s.objects[kMembers]) {
    if (member["team"] != team["id"]) continue;
    if (id == email_or_id || member["email"] == email_or_id) return &member;
  }
  return nullptr;
}

// The role stays null until the PUT handler fills it in. The user ID is made afresh here, so one
// e-mail address in two teams yields two members with separate user IDs.
json NewMember(const json& team, const std::string& email) {
  const std::string now = FakeState::Now();
  return json{{"created_at", now},
              {"email", email},
              {"federated", false},
              {"id", FakeState::NewID()},
              {"role", nullptr},
              {"team", team["id"]},
              {"two_factor_authentication", false},
              {"updated_at", now},
              {"user", {{"email", email}, {"id", FakeState::NewID()}, {"name", nullptr}}}};
}

// ---- Collaborators

json* FindCollaborator(FakeState& s, const json& app, const std::string& id_or_email) {
  for (auto& [id, collaborator] : s.objects[kCollaborators]) {
    if (collaborator["app"]["id"] != app["id"]) continue;
    if (id == id_or_email || collaborator["user"]["email"] == id_or_email) return &collaborator;
  }
  return nullptr;
}

// The stored record holds just the app's ID; the name is taken from the app at answer time, so a
// renamed app appears under its new name without touching its collaborators.
json CollaboratorAnswer(const json& app, const json& collaborator) {
  json out = collaborator;
  out["app"] = {{"id", app["id"]}, {"name", app["name"]}};
  return out;
}

// The permission records for a list of names; false when a name is unknown
// or the list is not a list of strings.
bool PermissionRecords(const json& names, json& out) {
  // Use `out` only after a true result: ["view", "fly"] adds the record for "view" before failing
  // on "fly". An empty list succeeds with an empty array, and a repeated name gives a repeated
  // record, in the order of the request.
  if (!names.is_array()) return false;
  out = json::array();
  for (const json& name : names) {
    if (!name.is_string()) return false;
    auto it = std::find_if(std::begin(kPermissions), std::end(kPermissions),
                           [&](const Permission& p) { return name == p.name; });
    if (it == std::end(kPermissions)) return false;
    out.push_back({{"description", it->description}, {"name", it->name}});
  }
  return true;
}

// Runs `f` on the team app of the call's first argument and the collaborator
// of its second.
template <class F>
Reply WithCollaborator(const Call& call, FakeState& s, F f) {
  // A missing app is reported before a missing collaborator. `f` gets references to the stored
  // objects, so PATCH can edit in place, and DELETE must not use its reference after erasing.
  json* app = s.FindApp(call.args[0]);
  if (!app) return NotFound("app");
  json* collaborator = FindCollaborator(s, *app, call.args[1]);
  if (!collaborator) return NotFound("collaborator");
  return f(*app, *collaborator);
}

// ---- Account features

json* FindAccountFeature(FakeState& s, const std::string& name_or_id) {
  for (auto& [id, feature] : s.objects[kAccountFeatures]) {
    if (id == name_or_id || feature["name"] == name_or_id) return &feature;
  }
  return nullptr;
}

}  // namespace

// Fills the account features first, then registers the handlers. Features are stored under new
// IDs, so calling this twice on one platform would hold each catalogue name twice.
void RegisterTeamEndpoints(FakePlatform& platform) {
  platform.WithState([](FakeState& s) {
    const std::string now = FakeState::Now();
    for (const CatalogueFeature& f : kAccountCatalogue) {
      const std::string id = FakeState::NewID();
      s.objects[kAccountFeatures][id] = {
          {"created_at", now},
          {"description", std::string("Turns on ") + f.display_name + " for the account."},
          {"display_name", f.display_name},
          {"doc_url", std::string("https://docs.stratova.test/features/") + f.name},
          {"enabled", f.enabled},
          {"feedback_email", "feedback@stratova.test"},
          {"id", id},
          {"name", f.name},
          {"state", f.state},
          {"updated_at", now}};
    }
  });

  // -- Members

  platform.Handle("PUT", "/teams/{}/members", [](const Call& call, FakeState& s) {
    // This handler both adds and changes a member, answering 200 either way. Every check comes
    // before the first write, so a refused request leaves the stored member as it was.
    json* team = s.FindTeam(call.args[0]);
    if (!team) return NotFound("team");
    json body;
    if (!call.ParseBody(body) || !body.is_object()) return BadRequest("Invalid JSON body.");
    if (!IsString(body, "email")) return Invalid("Email is required.");
    // IsString has to come first: it guards the get<std::string>() after it, which would throw if
    // the role were, say, a number.
    if (!IsString(body, "role") || !OneOf(body["role"].get<std::string>(), kRoles)) {
      return Invalid("Role is not valid.");
    }
    // The key may be left out but not null: a null is present and not a boolean, so it is refused.
    // Without this check, body.value below would throw on a wrong type. Leaving it out means
    // false, which also resets a member stored as federated.
    if (body.contains("federated") && !body["federated"].is_boolean()) {
      return Invalid("Federated must be true or false.");
    }
    const std::string email = body["email"].get<std::string>();
    json* member = FindMember(s, *team, email);
    if (!member) {
      json created = NewMember(*team, email);
      // The ID is copied out before `created` is moved into the map; afterwards `member` points at
      // the stored element, so the assignments below change the platform's state.
      const std::string id = created["id"].get<std::string>();
      member = &(s.objects[kMembers][id] = std::move(created));
    }
    (*member)["role"] = body["role"];
    (*member)["federated"] = body.value("federated", false);
    (*member)["updated_at"] = FakeState::Now();
    return JSONReply(200, MemberAnswer(*member));
  });

  platform.Handle("GET", "/teams/{}/members", [](const Call& call, FakeState& s) {
    json* team = s.FindTeam(call.args[0]);
    if (!team) return NotFound("team");
    std::vector<json> members;
    for (const auto& [id, member] : s.objects[kMembers]) {
      if (member["team"] == (*team)["id"]) members.push_back(MemberAnswer(member));
    }
    // The map runs in ID order, hence the sort. Strings compare by bytes, so "B@x" comes before
    // "a@x". PUT looks a member up by e-mail before adding one, so it creates no ties within a
    // team.
    std::sort(members.begin(), members.end(),
              [](const json& a, const json& b) { return a["email"] < b["email"]; });
    if (members.size() <= kMemberPage) return JSONReply(200, json(members));
    // Read before the resize below drops it. With 201 members, index 200 is the last one: the
    // answer carries the first 200 and the header names the 201st. Exactly 200 members fit in a
    // plain 200 answer.
    const std::string next = members[kMemberPage]["email"].get<std::string>();
    members.resize(kMemberPage);
    Reply r = JSONReply(206, json(members));
    r.headers.push_back(
        {"Next-Range", "email ]" + next + "..; max=" + std::to_string(kMemberPage)});
    return r;
  });

  platform.Handle("DELETE", "/teams/{}/members/{}", [](const Call& call, FakeState& s) {
    json* team = s.FindTeam(call.args[0]);
    if (!team) return NotFound("team");
    json* member = FindMember(s, *team, call.args[1]);
    if (!member) return NotFound("member");
    // Copied first, because erasing the map entry destroys the record `member` points to.
    const json answer = MemberAnswer(*member);
    // get<std::string>() gives erase a key of its own rather than a reference into the record
    // being destroyed.
    s.objects[kMembers].erase((*member)["id"].get<std::string>());
    return JSONReply(200, answer);
  });

  // -- Collaborators

  platform.Handle("POST", "/teams/apps/{}/collaborators", [](const Call& call, FakeState& s) {
    json* app = s.FindApp(call.args[0]);
    if (!app) return NotFound("app");
    // An app record without a "team" key is treated like one whose team is null, because
    // operator[] adds the missing key as null.
    if ((*app)["team"].is_null()) return Invalid("App must belong to a team.");
    json body;
    if (!call.ParseBody(body) || !body.is_object()) return BadRequest("Invalid JSON body.");
    if (!IsString(body, "user")) return Invalid("User is required.");
    json permissions;
    // Leaving out "permissions" grants "view" alone. An explicit null is not replaced by the
    // default and is refused, as it is not an array.
    if (!PermissionRecords(body.value("permissions", json::array({"view"})), permissions)) {
      return Invalid("Permissions are not valid.");
    }
    const std::string email = body["user"].get<std::string>();
    // Unlike PUT on members, a second POST for the same user is an error and changes nothing. The
    // same e-mail may still be added to another app.
    if (FindCollaborator(s, *app, email)) return Invalid(email + " is already a collaborator.");
    const std::string id = FakeState::NewID();
    const std::string now = FakeState::Now();
    json collaborator = {
        {"app", {{"id", (*app)["id"]}}},
        {"created_at", now},
        {"id", id},
        {"permissions", permissions},
        {"role", "member"},
        {"updated_at", now},
        {"user", {{"email", email}, {"federated", false}, {"id", FakeState::NewID()}}}};
    s.objects[kCollaborators][id] = collaborator;
    return JSONReply(201, CollaboratorAnswer(*app, collaborator));
  });

  // Both paths have the app first and the collaborator second, so one handler can read args[0] and
  // args[1] for either.
  for (const char* path : {"/teams/apps/{}/collaborators/{}", "/apps/{}/collaborators/{}"}) {
    platform.Handle("GET", path, [](const Call& call, FakeState& s) {
      return WithCollaborator(call, s, [](const json& app, const json& collaborator) {
        return JSONReply(200, CollaboratorAnswer(app, collaborator));
      });
    });
  }

  platform.Handle("PATCH", "/teams/apps/{}/collaborators/{}", [](const Call& call, FakeState& s) {
    json body;
    // The body is checked before the lookup, so malformed JSON for an unknown app answers 400
    // here, not 404.
    if (!call.ParseBody(body) || !body.is_object()) return BadRequest("Invalid JSON body.");
    return WithCollaborator(call, s, [&](const json& app, json& collaborator) {
      json permissions;
      // Here the list is required, with no default as in POST. It is built in a local first, so an
      // unknown name leaves the stored permissions alone; on success it replaces the old list
      // whole, and an empty list removes them all.
      if (!body.contains("permissions") || !PermissionRecords(body["permissions"], permissions)) {
        return Invalid("Permissions are not valid.");
      }
      collaborator["permissions"] = permissions;
      collaborator["updated_at"] = FakeState::Now();
      return JSONReply(200, CollaboratorAnswer(app, collaborator));
    });
  });

  platform.Handle("DELETE", "/teams/apps/{}/collaborators/{}", [](const Call& call, FakeState& s) {
    return WithCollaborator(call, s, [&](const json& app, json& collaborator) {
      // The answer has to be built before the erase, which leaves `collaborator` dangling.
      const json answer = CollaboratorAnswer(app, collaborator);
      s.objects[kCollaborators].erase(collaborator["id"].get<std::string>());
      return JSONReply(200, answer);
    });
  });

  // -- Account features

  platform.Handle("GET", "/account/features/{}", [](const Call& call, FakeState& s) {
    json* feature = FindAccountFeature(s, call.args[0]);
    return feature ? JSONReply(200, *feature) : NotFound("feature");
  });

  platform.Handle("PATCH", "/account/features/{}", [](const Call& call, FakeState& s) {
    json* feature = FindAccountFeature(s, call.args[0]);
    if (!feature) return NotFound("feature");
    json body;
    if (!call.ParseBody(body) || !body.is_object()) return BadRequest("Invalid JSON body.");
    // No other field is read, so a request cannot change a feature's name or state. Sending the
    // value it already has still renews updated_at.
    if (!body.contains("enabled") || !body["enabled"].is_boolean()) {
      return Invalid("Enabled must be true or false.");
    }
    (*feature)["enabled"] = body["enabled"];
    (*feature)["updated_at"] = FakeState::Now();
    return JSONReply(200, *feature);
  });
}

}  // namespace fake
