// The fake platform's app features, app webhooks and formations.
//
// Every app has every feature of a fixed catalogue (off until switched on),
// and one formation entry per process type ("web" with one dyno, "worker"
// with none), both made when an app's features or formation are first asked
// for. Webhooks keep their secret and authorization but never answer with
// them.
#include <algorithm>
#include <cctype>

#include "support/fake_platform_state.h"

namespace fake {
namespace {

// Adds per-app features, webhooks and process formations to the platform. Registering fills the
// feature catalogue; an app's own feature and formation data is made by AppFeatureState and
// FormationEntries when first needed, so even a GET can write to the state. Updates of webhooks
// and formations are checked on a copy that replaces the stored entry at the end, so a refused one
// changes nothing. Stored webhooks and formation entries refer to their app by ID, and the answer
// functions put in its current name.
constexpr char kFeatures[] = "features";         // feature ID to catalogue entry
constexpr char kAppFeatures[] = "app-features";  // "<app ID>:<feature ID>" to {"enabled"}
constexpr char kWebhooks[] = "webhooks";         // webhook ID to webhook, secrets included
constexpr char kFormations[] = "formations";     // entry ID to entry

struct CatalogueFeature {
  const char* name;
  const char* display_name;
};
const CatalogueFeature kCatalogue[] = {
    {"preboot", "Preboot"},
    {"runtime-dyno-metadata", "Runtime Dyno Metadata"},
    {"log-runtime-metrics", "Log runtime metrics"},
    {"http-session-affinity", "HTTP Session Affinity"},
};

struct ProcessType {
  const char* type;
  const char* command;
  int64_t quantity;
};
const ProcessType kProcessTypes[] = {
    {"web", "bundle exec puma -C config/puma.rb", 1},
    {"worker", "bundle exec sidekiq", 0},
};

const char* const kSizes[] = {"Eco",           "Basic",         "Standard-1X", "Standard-2X",
                              "Performance-M", "Performance-L", "Private-S",   "Private-M",
                              "Private-L",     "Hobby",         "Free"};

const char* const kLevels[] = {"notify", "sync"};
const char* const kEntities[] = {
    "api:addon-attachment", "api:addon",        "api:app",          "api:build",
    "api:collaborator",     "api:domain",       "api:dyno",         "api:formation",
    "api:release",          "api:sni-endpoint", "api:ssl-endpoint",
};

// The sizes are compared first because std::equal is given no end for `b` and would read past a
// shorter one.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

template <size_t N>
bool OneOf(const json& v, const char* const (&valid)[N]) {
  if (!v.is_string()) return false;
  const std::string s = v.get<std::string>();
  return std::any_of(std::begin(valid), std::end(valid),
                     [&](const char* c) { return EqualsIgnoringCase(s, c); });
}

Reply Invalid(const std::string& message) { return ErrorReply(422, "invalid_params", message); }

std::string AppID(const json& app) { return app["id"].get<std::string>(); }

json AppRef(const json& app) { return json{{"id", app["id"]}, {"name", app["name"]}}; }

// ---- Features

// The catalogue entry with this name or ID, or null.
const json* FindFeature(FakeState& s, const std::string& name_or_id) {
  for (const auto& [id, feature] : s.objects[kFeatures]) {
    if (id == name_or_id || feature["name"] == name_or_id) return &feature;
  }
  return nullptr;
}

// Indexing the map creates a null entry for a pair not seen before, which is then filled as
// switched off with the catalogue's date. The reference leads into the state, so what PATCH writes
// through it lasts.
json& AppFeatureState(FakeState& s, const json& app, const json& feature) {
  json& entry = s.objects[kAppFeatures][AppID(app) + ":" + feature["id"].get<std::string>()];
  if (entry.is_null()) entry = {{"enabled", false}, {"updated_at", feature["updated_at"]}};
  return entry;
}

json FeatureAnswer(const json& feature, const json& state) {
  json out = feature;
  out["enabled"] = state["enabled"];
  out["updated_at"] = state["updated_at"];
  return out;
}

// ---- Webhooks

json WebhookAnswer(FakeState& s, const json& webhook) {
  json out = webhook;
  // Both are removed from the copy alone; the stored webhook keeps them.
  out.erase("secret");
  out.erase("authorization");
  if (json* app = s.FindApp(webhook["app"]["id"].get<std::string>())) out["app"] = AppRef(*app);
  return out;
}

// The webhook of this app with this ID, or null.
json* FindWebhook(FakeState& s, const json& app, const std::string& id) {
  auto& hooks = s.objects[kWebhooks];
  auto it = hooks.find(id);
  // A webhook of another app is treated as missing, so its ID does not work through this app's
  // path.
  if (it == hooks.end() || it->second["app"]["id"] != app["id"]) return nullptr;
  return &it->second;
}

// Checks and copies the members of a create or update body into `webhook`;
// with `all`, level, url and include are required. An empty answer: accepted.
std::optional<Reply> ApplyWebhookBody(const json& body, bool all, json& webhook) {
  // Members are written to `webhook` as they pass, so a refusal may leave earlier ones changed:
  // level "sync" with an empty url has already set the level. Callers therefore pass an object
  // that is not yet in the state and discard it on refusal.
  for (const char* key : {"level", "url", "include"}) {
    if (all && !body.contains(key)) return Invalid(std::string(key) + " is required.");
  }
  if (auto it = body.find("level"); it != body.end()) {
    if (!OneOf(*it, kLevels)) return Invalid("level must be one of notify or sync.");
    webhook["level"] = *it;
  }
  if (auto it = body.find("url"); it != body.end()) {
    if (!it->is_string() || it->get<std::string>().empty()) return Invalid("url is invalid.");
    webhook["url"] = *it;
  }
  if (auto it = body.find("include"); it != body.end()) {
    if (!it->is_array() || it->empty()) return Invalid("include needs at least one entity.");
    for (const auto& e : *it) {
      if (!OneOf(e, kEntities)) return Invalid("include holds an unknown entity: " + e.dump());
    }
    webhook["include"] = *it;
  }
  for (const char* key : {"secret", "authorization"}) {
    if (auto it = body.find(key); it != body.end()) {
      // Null is refused as well, so a PATCH can replace a secret but not remove it with null; an
      // empty string is accepted.
      if (!it->is_string()) return Invalid(std::string(key) + " must be a string.");
      webhook[key] = *it;
    }
  }
  return std::nullopt;
}

// ---- Formations

json FormationAnswer(const json& app, const json& entry) {
  json out = entry;
  out["app"] = AppRef(app);
  return out;
}

// The entry of this app with this ID or process type, or null.
json* FindFormation(FakeState& s, const json& app, const std::string& id_or_type) {
  // Going through FormationEntries creates the default entries for an app that has none, so "web"
  // is found on the very first request.
  for (json* entry : FormationEntries(s, AppID(app))) {
    if ((*entry)["id"] == id_or_type || (*entry)["type"] == id_or_type) return entry;
  }
  return nullptr;
}

// The platform's spelling of a size given in any case, or "".
std::string CanonicalSize(const std::string& size) {
  // "standard-2x" comes back as "Standard-2X". The empty result can stand for an unknown size
  // because no entry of kSizes is empty.
  for (const char* known : kSizes) {
    if (EqualsIgnoringCase(size, known)) return known;
  }
  return "";
}

}  // namespace

// Returns pointers into the state, to be used while its lock is held. Entries are matched by app
// ID, so callers pass that and not a name. The defaults are made only when the app has no entry,
// so later calls return the same ones with their changes.
std::vector<json*> FormationEntries(FakeState& s, const std::string& app_id) {
  auto& all = s.objects[kFormations];
  std::vector<json*> entries;
  for (auto& [id, entry] : all) {
    if (entry["app"]["id"] == app_id) entries.push_back(&entry);
  }
  if (!entries.empty() || s.apps.count(app_id) == 0) return entries;
  const std::string now = FakeState::Now();
  for (const ProcessType& p : kProcessTypes) {
    const std::string id = FakeState::NewID();
    // Pointers to earlier entries are kept while later ones are inserted, so the map must be one
    // that does not move its elements on insertion.
    all[id] = {{"app", {{"id", app_id}}}, {"command", p.command},
               {"created_at", now},       {"id", id},
               {"quantity", p.quantity},  {"size", "Standard-1X"},
               {"type", p.type},          {"updated_at", now}};
    entries.push_back(&all[id]);
  }
  return entries;
}

// Feature requests look in the catalogue, so it is stored before the endpoints are registered.
// Features get fresh IDs here while their names are fixed, so a test that needs an ID has to read
// it from an answer or the state. A second call on the same platform would add every feature again
// under new IDs.
void RegisterAppExtrasEndpoints(FakePlatform& platform) {
  platform.WithState([](FakeState& s) {
    const std::string now = FakeState::Now();
    for (const CatalogueFeature& f : kCatalogue) {
      const std::string id = FakeState::NewID();
      s.objects[kFeatures][id] = {
          {"created_at", now},
          {"description", std::string("The ") + f.display_name + " feature."},
          {"display_name", f.display_name},
          {"doc_url", std::string("https://docs.stratova.test/features/") + f.name},
          {"feedback_email", "feedback@stratova.test"},
          {"id", id},
          {"name", f.name},
          {"state", "general"},
          {"updated_at", now}};
    }
  });

  platform.Handle("GET", "/apps/{}/features/{}", [](const Call& call, FakeState& s) {
    json* app = s.FindApp(call.args[0]);
    if (app == nullptr) return NotFound("app");
    const json* feature = FindFeature(s, call.args[1]);
    if (feature == nullptr) return NotFound("feature");
    return JSONReply(200, FeatureAnswer(*feature, AppFeatureState(s, *app, *feature)));
  });

  platform.Handle("PATCH", "/apps/{}/features/{}", [](const Call& call, FakeState& s) {
    json* app = s.FindApp(call.args[0]);
    if (app == nullptr) return NotFound("app");
    const json* feature = FindFeature(s, call.args[1]);
    if (feature == nullptr) return NotFound("feature");
    json body;
    if (!call.ParseBody(body) || !body.is_object()) return BadRequest("Invalid JSON body.");
    // The contains test comes first because indexing a missing key would add it to `body` as null.
    // Only a JSON boolean passes; "true" in quotes is refused.
    if (!body.contains("enabled") || !body["enabled"].is_boolean()) {
      return Invalid("enabled must be true or false.");
    }
    // Fetched after the checks, so a refused request neither creates nor changes the app's entry.
    json& state = AppFeatureState(s, *app, *feature);
    state["enabled"] = body["enabled"];
    state["updated_at"] = FakeState::Now();
    return JSONReply(200, FeatureAnswer(*feature, state));
  });

  platform.Handle("POST", "/apps/{}/webhooks", [](const Call& call, FakeState& s) {
    json* app = s.FindApp(call.args[0]);
    if (app == nullptr) return NotFound("app");
    json body;
    if (!call.ParseBody(body) || !body.is_object()) return BadRequest("Invalid JSON body.");
    const std::string now = FakeState::Now();
    json webhook = {{"app", {{"id", (*app)["id"]}}},
                    {"created_at", now},
                    {"id", FakeState::NewID()},
                    {"updated_at", now}};
    // `webhook` is still a local object at this point, so a refused request stores nothing.
    if (auto refused = ApplyWebhookBody(body, /*all=*/true, webhook)) return *refused;
    const std::string id = webhook["id"].get<std::string>();
    s.objects[kWebhooks][id] = std::move(webhook);
    return JSONReply(201, WebhookAnswer(s, s.objects[kWebhooks][id]));
  });

  platform.Handle("GET", "/apps/{}/webhooks/{}", [](const Call& call, FakeState& s) {
    json* app = s.FindApp(call.args[0]);
    if (app == nullptr) return NotFound("app");
    json* webhook = FindWebhook(s, *app, call.args[1]);
    return webhook ? JSONReply(200, WebhookAnswer(s, *webhook)) : NotFound("webhook");
  });

  platform.Handle("PATCH", "/apps/{}/webhooks/{}", [](const Call& call, FakeState& s) {
    json* app = s.FindApp(call.args[0]);
    if (app == nullptr) return NotFound("app");
    json* webhook = FindWebhook(s, *app, call.args[1]);
    if (webhook == nullptr) return NotFound("webhook");
    json body;
    if (!call.ParseBody(body) || !body.is_object()) return BadRequest("Invalid JSON body.");
    // The changes go to a copy because ApplyWebhookBody may stop halfway; the stored webhook is
    // replaced once the whole body has passed. Members the body leaves out keep their values,
    // secrets included.
    json changed = *webhook;
    if (auto refused = ApplyWebhookBody(body, /*all=*/false, changed)) return *refused;
    changed["updated_at"] = FakeState::Now();
    *webhook = std::move(changed);
    return JSONReply(200, WebhookAnswer(s, *webhook));
  });

  platform.Handle("DELETE", "/apps/{}/webhooks/{}", [](const Call& call, FakeState& s) {
    json* app = s.FindApp(call.args[0]);
    if (app == nullptr) return NotFound("app");
    json* webhook = FindWebhook(s, *app, call.args[1]);
    if (webhook == nullptr) return NotFound("webhook");
    // The answer is built before the erase, which destroys what `webhook` points to, and it also
    // supplies the key to erase.
    json answer = WebhookAnswer(s, *webhook);
    s.objects[kWebhooks].erase(answer["id"].get<std::string>());
    return JSONReply(200, answer);
  });

  platform.Handle("GET", "/apps/{}/formation/{}", [](const Call& call, FakeState& s) {
    json* app = s.FindApp(call.args[0]);
    if (app == nullptr) return NotFound("app");
    json* entry = FindFormation(s, *app, call.args[1]);
    return entry ? JSONReply(200, FormationAnswer(*app, *entry)) : NotFound("formation");
  });

  platform.Handle("PATCH", "/apps/{}/formation/{}", [](const Call& call, FakeState& s) {
    json* app = s.FindApp(call.args[0]);
    if (app == nullptr) return NotFound("app");
    json* entry = FindFormation(s, *app, call.args[1]);
    if (entry == nullptr) return NotFound("formation");
    json body;
    if (!call.ParseBody(body) || !body.is_object()) return BadRequest("Invalid JSON body.");
    // A copy is needed here too: {"quantity": 3, "size": "huge"} passes the first check and fails
    // the second, and the stored quantity must then stay as it was.
    json changed = *entry;
    if (auto it = body.find("quantity"); it != body.end()) {
      // The type test comes first, since get would throw on a string. A value written as 2.0 is
      // parsed as floating point and refused; 0 is allowed.
      if (!it->is_number_integer() || it->get<int64_t>() < 0) {
        return Invalid("quantity must be a whole number of at least 0.");
      }
      changed["quantity"] = *it;
    }
    if (auto it = body.find("size"); it != body.end()) {
      // A value that is not a string becomes "" and so meets the same refusal as an unknown size.
      // The message uses dump because that can print a JSON value of any type.
      const std::string size = it->is_string() ? CanonicalSize(it->get<std::string>()) : "";
      if (size.empty()) return Invalid("Invalid size " + it->dump() + ".");
      changed["size"] = size;
    }
    changed["updated_at"] = FakeState::Now();
    *entry = std::move(changed);
    return JSONReply(200, FormationAnswer(*app, *entry));
  });
}

}  // namespace fake
