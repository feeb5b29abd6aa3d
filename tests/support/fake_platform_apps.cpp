// The fake platform's account, teams, apps, team apps and ACM.
#include "support/fake_platform_state.h"

namespace fake {
namespace {

// Answers the account, team, app, team app and ACM requests of a fake platform from JSON objects
// held in FakeState. A handler finds its app by name or ID, checks the body, changes the stored
// object and answers with a copy shaped for the endpoint. Creation runs through NewApp, which only
// builds the JSON, and then AddApp, which stores it and cuts the first release. The same stored
// app serves both /apps and /teams/apps; AppAnswer and TeamAppAnswer decide which members a caller
// sees. The config and release state filled by AddApp is dropped again by RemoveApp.
json Ref(const json& object) { return json{{"id", object["id"]}, {"name", object["name"]}}; }

// An app as the apps endpoints answer: without the team-only lock state.
json AppAnswer(const json& app) {
  // Works on a copy, so dropping a member from the answer leaves the stored app whole.
  json out = app;
  out.erase("locked");
  return out;
}

// Apps created through POST /apps are stored without a lock state, so it is filled in as false
// here. The organization member stays in the store and still shows in AppAnswer.
json TeamAppAnswer(const json& app) {
  json out = app;
  if (!out.contains("locked")) out["locked"] = false;
  out.erase("organization");
  return out;
}

// Reads an optional string member; false when present with another type.
bool OptString(const json& body, const char* key, std::optional<std::string>& out) {
  auto it = body.find(key);
  // Null counts as absent: `out` stays empty and the caller applies its default or leaves the
  // stored value alone.
  if (it == body.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Same contract as OptString: absent or null leaves `out` empty and succeeds, while a value such
// as "true" in quotes is refused.
bool OptBool(const json& body, const char* key, std::optional<bool>& out) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

Reply Invalid(const std::string& message) { return ErrorReply(422, "invalid_params", message); }

// Takes the first eight characters of a new ID, so an ID starting with "1a2b3c4d" gives
// "app-1a2b3c4d".
std::string GeneratedName() { return "app-" + FakeState::NewID().substr(0, 8); }

}  // namespace

// The ID is tried first through the map key, then the names are scanned, so an ID match wins over
// an app whose name is the same text. The result points into `apps`, which lets handlers edit the
// stored app in place; it must not be used after RemoveApp.
json* FakeState::FindApp(std::string_view name_or_id) {
  auto it = apps.find(std::string(name_or_id));
  if (it != apps.end()) return &it->second;
  for (auto& [id, app] : apps) {
    if (app["name"] == name_or_id) return &app;
  }
  return nullptr;
}

// Same lookup order as FindApp: map key first, then a scan by name. Null means that no team
// matches.
json* FakeState::FindTeam(std::string_view name_or_id) {
  auto it = teams.find(std::string(name_or_id));
  if (it != teams.end()) return &it->second;
  for (auto& [id, team] : teams) {
    if (team["name"] == name_or_id) return &team;
  }
  return nullptr;
}

// Returns the existing team when the text matches a name or an ID, and otherwise stores a new one
// under that name. The reference is to the stored team, so changes made through it persist.
json& FakeState::EnsureTeam(const std::string& name) {
  if (json* t = FindTeam(name)) return *t;
  const std::string id = NewID();
  json team = {{"created_at", Now()},       {"credit_card_collections", false},
               {"default", false},          {"id", id},
               {"membership_limit", nullptr}, {"name", name},
               {"provisioned_licenses", false}, {"role", "admin"},
               {"type", "team"},            {"updated_at", Now()}};
  return teams[id] = std::move(team);
}

// Builds the object without storing it, so a caller can still add team members before AddApp. An
// empty region or stack selects the default, and the owner is copied from the account as it is at
// this moment.
json FakeState::NewApp(const std::string& name, const std::string& region,
                       const std::string& stack) {
  const std::string now = Now();
  // Built once and used for both `build_stack` and `stack`, so a new app has the same stack ID in
  // both places.
  json build_stack = {{"id", NewID()}, {"name", stack.empty() ? "stratova-22" : stack}};
  return json{{"acm", false},
              {"archived_at", nullptr},
              {"build_stack", build_stack},
              {"created_at", now},
              {"git_url", "https://git.stratova.test/" + name + ".git"},
              {"id", NewID()},
              {"internal_routing", nullptr},
              {"maintenance", false},
              {"name", name},
              {"organization", nullptr},
              {"owner", {{"email", account.value("email", "")}, {"id", account.value("id", "")}}},
              {"region", {{"id", NewID()}, {"name", region.empty() ? "us" : region}}},
              {"released_at", now},
              {"space", nullptr},
              {"stack", build_stack},
              {"team", nullptr},
              {"updated_at", now},
              {"web_url", "https://" + name + ".stratovaapp.test/"}};
}

std::string FakeState::AddApp(json app) {
  // The ID has to be read before `app` is moved into the map on the next line.
  const std::string id = app["id"].get<std::string>();
  apps[id] = std::move(app);
  // Indexing creates the empty entry, so a new app starts with no config vars and no buildpacks.
  config_vars[id];
  buildpacks[id];
  releases[id];
  // Must come after the app is stored, because AddRelease reads the app's name from `apps`. Not
  // being pending, this release is version 1 and current at once.
  AddRelease(id, "Initial release", /*pending=*/false);
  return id;
}

// Takes the ID, not a name, because all the maps here are keyed by ID.
void FakeState::RemoveApp(const std::string& app_id) {
  apps.erase(app_id);
  config_vars.erase(app_id);
  buildpacks.erase(app_id);
  // The poll counters are keyed by release ID, so they have to be cleared while the release list
  // still exists to name them.
  for (const auto& r : releases[app_id]) release_polls.erase(r["id"].get<std::string>());
  releases.erase(app_id);
}

void RegisterAccountEndpoints(FakePlatform& platform) {
  // Seeds the account whose email and ID NewApp copies into an app's owner and AddRelease into a
  // release's user.
  platform.WithState([](FakeState& s) {
    s.account = {{"created_at", FakeState::Now()},
                 {"email", "user@example.com"},
                 {"id", FakeState::NewID()},
                 {"name", "Test User"}};
  });
  platform.Handle("GET", "/account",
                  [](const Call&, FakeState& s) { return JSONReply(200, s.account); });
  platform.Handle("GET", "/teams/{}", [](const Call& call, FakeState& s) {
    json* team = s.FindTeam(call.args[0]);
    return team ? JSONReply(200, *team) : NotFound("team");
  });
}

void RegisterAppEndpoints(FakePlatform& platform) {
  platform.Handle("POST", "/apps", [](const Call& call, FakeState& s) {
    json body;
    if (!call.ParseBody(body) || !body.is_object()) return BadRequest("Invalid JSON body.");
    std::optional<std::string> name, region, stack;
    if (!OptString(body, "name", name) || !OptString(body, "region", region) ||
        !OptString(body, "stack", stack)) {
      return Invalid("Invalid app parameters.");
    }
    // FindApp also matches IDs, so a name equal to an existing app's ID is refused as taken too.
    if (name && s.FindApp(*name)) return Invalid("Name " + *name + " is already taken");
    json app = s.NewApp(name.value_or(GeneratedName()), region.value_or("us"), stack.value_or(""));
    const std::string id = s.AddApp(app);
    // Answers from the stored app, not from the local one that was handed to AddApp.
    return JSONReply(201, AppAnswer(s.apps[id]));
  });

  platform.Handle("POST", "/teams/apps", [](const Call& call, FakeState& s) {
    json body;
    if (!call.ParseBody(body) || !body.is_object()) return BadRequest("Invalid JSON body.");
    std::optional<std::string> name, region, space, stack, team;
    std::optional<bool> internal_routing, locked, personal;
    if (!OptString(body, "name", name) || !OptString(body, "region", region) ||
        !OptString(body, "space", space) || !OptString(body, "stack", stack) ||
        !OptString(body, "team", team) || !OptBool(body, "internal_routing", internal_routing) ||
        !OptBool(body, "locked", locked) || !OptBool(body, "personal", personal)) {
      return Invalid("Invalid team app parameters.");
    }
    // Unlike the other members, the team has no default: absent, null and empty are all refused
    // with a 422.
    if (!team || team->empty()) return Invalid("A team is required.");
    if (name && s.FindApp(*name)) return Invalid("Name " + *name + " is already taken");
    json app = s.NewApp(name.value_or(GeneratedName()), region.value_or("us"), stack.value_or(""));
    // Runs after the checks above, so a refused request creates no team. An unknown team is
    // created on the spot rather than answered with a 404.
    const json& t = s.EnsureTeam(*team);
    app["organization"] = Ref(t);
    app["team"] = Ref(t);
    app["locked"] = locked.value_or(false);
    app["internal_routing"] = internal_routing.value_or(false);
    // The space may be given by name or ID. A known one lends its ID, name and shield flag; an
    // unknown one gets a fresh ID and no shield, and is not added to the stored spaces.
    if (space) {
      json* known = nullptr;
      // The loop runs to the end, so if several spaces match, the last one visited is used.
      for (auto& [id, sp] : s.objects["spaces"]) {
        if (sp["name"] == *space || id == *space) known = &sp;
      }
      app["space"] = known ? json{{"id", (*known)["id"]}, {"name", (*known)["name"]},
                                  {"shield", known->value("shield", false)}}
                           : json{{"id", FakeState::NewID()}, {"name", *space}, {"shield", false}};
    }
    const std::string id = s.AddApp(app);
    return JSONReply(201, TeamAppAnswer(s.apps[id]));
  });

  platform.Handle("GET", "/apps/{}", [](const Call& call, FakeState& s) {
    json* app = s.FindApp(call.args[0]);
    return app ? JSONReply(200, AppAnswer(*app)) : NotFound("app");
  });

  platform.Handle("GET", "/teams/apps/{}", [](const Call& call, FakeState& s) {
    json* app = s.FindApp(call.args[0]);
    return app ? JSONReply(200, TeamAppAnswer(*app)) : NotFound("app");
  });

  platform.Handle("PATCH", "/apps/{}", [](const Call& call, FakeState& s) {
    json* app = s.FindApp(call.args[0]);
    if (app == nullptr) return NotFound("app");
    json body;
    if (!call.ParseBody(body) || !body.is_object()) return BadRequest("Invalid JSON body.");
    std::optional<std::string> name, build_stack;
    std::optional<bool> maintenance;
    // All members are checked before the first write, so a body with a bad type changes nothing.
    if (!OptString(body, "name", name) || !OptString(body, "build_stack", build_stack) ||
        !OptBool(body, "maintenance", maintenance)) {
      return Invalid("Invalid app parameters.");
    }
    // Sending the current name is no rename; without this test FindApp would find the app itself
    // and report the name as taken.
    if (name && *name != (*app)["name"]) {
      if (s.FindApp(*name)) return Invalid("Name " + *name + " is already taken");
      (*app)["name"] = *name;
      (*app)["git_url"] = "https://git.stratova.test/" + *name + ".git";
      (*app)["web_url"] = "https://" + *name + ".stratovaapp.test/";
      // Releases carry their own copy of the app's name, so a rename has to be written into them
      // as well.
      for (auto& r : s.releases[(*app)["id"].get<std::string>()]) r["app"]["name"] = *name;
    }
    // Changes both stack members together, with one new ID, so they stay equal as in NewApp.
    if (build_stack) {
      (*app)["build_stack"] = {{"id", FakeState::NewID()}, {"name", *build_stack}};
      (*app)["stack"] = (*app)["build_stack"];
    }
    if (maintenance) (*app)["maintenance"] = *maintenance;
    (*app)["updated_at"] = FakeState::Now();
    return JSONReply(200, AppAnswer(*app));
  });

  platform.Handle("DELETE", "/apps/{}", [](const Call& call, FakeState& s) {
    json* app = s.FindApp(call.args[0]);
    if (app == nullptr) return NotFound("app");
    // Copied before RemoveApp, which erases the object that `app` points to.
    json answer = AppAnswer(*app);
    s.RemoveApp(answer["id"].get<std::string>());
    return JSONReply(200, answer);
  });

  // Registers two handlers from one body: POST turns ACM on and DELETE turns it off. `enable` is
  // captured by value because the handlers run after this loop has ended.
  for (const char* method : {"POST", "DELETE"}) {
    const bool enable = std::string(method) == "POST";
    platform.Handle(method, "/apps/{}/acm", [enable](const Call& call, FakeState& s) {
      json* app = s.FindApp(call.args[0]);
      if (app == nullptr) return NotFound("app");
      (*app)["acm"] = enable;
      return JSONReply(200, AppAnswer(*app));
    });
  }
}

}  // namespace fake
