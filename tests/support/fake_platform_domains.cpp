// The fake platform's custom domains, SSL endpoints and log drains, kept in
// FakeState::objects["domains"], ["ssl-endpoints"] and ["log-drains"] by ID.
// Each object carries the app it belongs to under "app"; an SSL endpoint
// keeps the key it was given under "private_key", which no answer shows.
#include "support/fake_platform_state.h"

namespace fake {
namespace {

// The platform's own app domain: hostnames under it need no DNS target.
constexpr char kAppDomainSuffix[] = ".stratovaapp.com";

// Answers 422 both for bodies that lack a needed member and for duplicates. A body that does not
// parse ends here too, because the handlers below test it in the same condition as the members.
Reply Invalid(const std::string& message) { return ErrorReply(422, "invalid_params", message); }

// True when the text is the suffix itself as well.
bool EndsWith(const std::string& text, const std::string& suffix) {
  // The length test has to come first: for the 5 characters of "a.com" and the 16 of
  // ".stratovaapp.com" the subtraction would wrap round, and compare() throws when its start lies
  // past the end.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The string member `key` of a JSON object body; false when the body is not
// an object or the member is missing, empty or not a string.
bool RequiredString(const json& body, const char* key, std::string& out) {
  if (!body.is_object()) return false;
  auto it = body.find(key);
  // The type is tested before the value is read, since get<std::string>() throws on a number or
  // null. `out` is written only after every test has passed, so a failed call leaves it as it was.
  if (it == body.end() || !it->is_string() || it->get<std::string>().empty()) return false;
  out = it->get<std::string>();
  return true;
}

// A copy of the two members, taken when the object is made. Owned() matches objects to apps by the
// "id" in it, so that member has to stay.
json AppRef(const json& app) { return json{{"id", app["id"]}, {"name", app["name"]}}; }

// Works on a copy, so the stored endpoint keeps its key. Every SSL endpoint handler that answers
// with an endpoint has to pass it through here.
json EndpointAnswer(const json& endpoint) {
  json out = endpoint;
  out.erase("private_key");
  return out;
}

// Serves one kind of object of an app: the handler gets the app and the
// object, after both were found.
using OwnedHandler = std::function<Reply(const Call&, FakeState&, json& app, json& object)>;

// Wraps `handler` with the lookups: the app from the first path argument, then the app's object
// whose ID, or one of whose `keys` members, equals the second. A missing app is reported before a
// missing object, and an object of another app counts as missing.
FakePlatform::Handler Owned(const char* kind, const char* what,
                            std::initializer_list<const char*> keys, OwnedHandler handler) {
  // The array behind an initializer_list ends with the call that made it, while the returned
  // handler runs much later, so the pointers are copied into a vector that the lambda can own. The
  // texts themselves must outlive the handler, as string literals do.
  std::vector<const char*> key_list(keys);
  return [=](const Call& call, FakeState& s) {
    json* app = s.FindApp(call.args[0]);
    if (app == nullptr) return NotFound("app");
    json* object = nullptr;
    for (auto& [id, candidate] : s.objects[kind]) {
      // Other apps' objects are passed over before any key is compared. Two apps may each have a
      // drain with the same URL, and this makes the lookup find the one of the app in the path.
      if (candidate["app"]["id"] != (*app)["id"]) continue;
      bool match = id == call.args[1];
      // The default makes a missing member compare as empty text instead of throwing.
      for (const char* key : key_list) match = match || candidate.value(key, "") == call.args[1];
      if (match) {
        object = &candidate;
        break;
      }
    }
    if (object == nullptr) return NotFound(what);
    // The handler gets references into the state, not copies: a change is stored at once, and the
    // object reference is dead once the handler erases the entry.
    return handler(call, s, *app, *object);
  };
}

void RegisterDomains(FakePlatform& platform) {
  platform.Handle("POST", "/apps/{}/domains", [](const Call& call, FakeState& s) {
    json* app = s.FindApp(call.args[0]);
    if (app == nullptr) return NotFound("app");
    json body;
    std::string hostname;
    if (!call.ParseBody(body) || !RequiredString(body, "hostname", hostname)) {
      return Invalid("Hostname is required.");
    }
    // Looks through the domains of every app, so a hostname can be added only once on the whole
    // platform. The comparison is exact, letter case included.
    for (const auto& [id, domain] : s.objects["domains"]) {
      if (domain["hostname"] == hostname) return Invalid("Domain already added to an app.");
    }
    const std::string now = FakeState::Now();
    const bool custom = !EndsWith(hostname, kAppDomainSuffix);
    // Both branches of the "cname" choice are wrapped in json because the conditional operator
    // needs one common type for a string and a null.
    json domain = {{"acm_status", nullptr},
                   {"acm_status_reason", nullptr},
                   {"app", AppRef(*app)},
                   {"cname", custom ? json(hostname + ".stratovadns.test") : json(nullptr)},
                   {"created_at", now},
                   {"hostname", hostname},
                   {"id", FakeState::NewID()},
                   {"kind", custom ? "custom" : "stratova"},
                   {"status", "pending"},
                   {"updated_at", now}};
    const std::string id = domain["id"];
    s.objects["domains"][id] = domain;
    return JSONReply(201, domain);
  });
  platform.Handle("GET", "/apps/{}/domains/{}",
                  Owned("domains", "domain", {"hostname"},
                        [](const Call&, FakeState&, json&, json& domain) {
                          return JSONReply(200, domain);
                        }));
  platform.Handle("DELETE", "/apps/{}/domains/{}",
                  Owned("domains", "domain", {"hostname"},
                        [](const Call&, FakeState& s, json&, json& domain) {
                          // Copied before the erase, which destroys the object `domain` refers to;
                          // both the key to erase and the answer come from the copy.
                          json answer = domain;
                          s.objects["domains"].erase(answer["id"].get<std::string>());
                          return JSONReply(200, answer);
                        }));
}

void RegisterSSLEndpoints(FakePlatform& platform) {
  platform.Handle("POST", "/apps/{}/ssl-endpoints", [](const Call& call, FakeState& s) {
    json* app = s.FindApp(call.args[0]);
    if (app == nullptr) return NotFound("app");
    json body;
    std::string chain, key;
    // Only presence is tested: any two non-empty strings pass, so tests need no real certificate.
    if (!call.ParseBody(body) || !RequiredString(body, "certificate_chain", chain) ||
        !RequiredString(body, "private_key", key)) {
      return Invalid("A certificate chain and a private key are required.");
    }
    const std::string now = FakeState::Now();
    const std::string id = FakeState::NewID();
    // The name is built from the ID: one that starts with "1a2b3c4d" gives "endpoint-1a2b3c4d" and
    // the target "endpoint-1a2b3c4d.ssl.stratovadns.test". The routes below accept this name in
    // place of the ID.
    const std::string name = "endpoint-" + id.substr(0, 8);
    json endpoint = {{"app", AppRef(*app)},
                     {"certificate_chain", chain},
                     {"cname", name + ".ssl.stratovadns.test"},
                     {"created_at", now},
                     {"id", id},
                     {"name", name},
                     {"private_key", key},
                     {"updated_at", now}};
    s.objects["ssl-endpoints"][id] = endpoint;
    return JSONReply(201, EndpointAnswer(endpoint));
  });
  platform.Handle("GET", "/apps/{}/ssl-endpoints/{}",
                  Owned("ssl-endpoints", "SSL endpoint", {"name"},
                        [](const Call&, FakeState&, json&, json& endpoint) {
                          return JSONReply(200, EndpointAnswer(endpoint));
                        }));
  platform.Handle(
      "PATCH", "/apps/{}/ssl-endpoints/{}",
      Owned("ssl-endpoints", "SSL endpoint", {"name"},
            [](const Call& call, FakeState&, json&, json& endpoint) {
              json body;
              std::string chain, key;
              // An update needs both members, as creation does; there is no changing the chain
              // alone.
              if (!call.ParseBody(body) || !RequiredString(body, "certificate_chain", chain) ||
                  !RequiredString(body, "private_key", key)) {
                return Invalid("A certificate chain and a private key are required.");
              }
              // Writes straight into the stored endpoint. Nothing has been changed before this
              // point, so a refused call leaves the old chain and key together.
              endpoint["certificate_chain"] = chain;
              endpoint["private_key"] = key;
              endpoint["updated_at"] = FakeState::Now();
              return JSONReply(200, EndpointAnswer(endpoint));
            }));
  platform.Handle("DELETE", "/apps/{}/ssl-endpoints/{}",
                  Owned("ssl-endpoints", "SSL endpoint", {"name"},
                        [](const Call&, FakeState& s, json&, json& endpoint) {
                          // The stripped copy still holds "id", which the erase needs after
                          // `endpoint` is no longer usable.
                          json answer = EndpointAnswer(endpoint);
                          s.objects["ssl-endpoints"].erase(answer["id"].get<std::string>());
                          return JSONReply(200, answer);
                        }));
}

void RegisterLogDrains(FakePlatform& platform) {
  platform.Handle("POST", "/apps/{}/log-drains", [](const Call& call, FakeState& s) {
    json* app = s.FindApp(call.args[0]);
    if (app == nullptr) return NotFound("app");
    // Counts down before the body is read, so a call with a bad body uses up a refusal too, but
    // one for an unknown app does not. With the counter at 2, the first two calls are refused and
    // the third goes on.
    if (s.drain_log_channel_pending > 0) {
      --s.drain_log_channel_pending;
      return ErrorReply(422, "invalid_params",
                        "App hasn't yet been assigned a log channel. Please try again "
                        "momentarily.");
    }
    json body;
    std::string url;
    if (!call.ParseBody(body) || !RequiredString(body, "url", url)) {
      return Invalid("Url is required.");
    }
    // A URL must be new within its own app only, unlike a hostname, which must be new across all
    // apps.
    for (const auto& [id, drain] : s.objects["log-drains"]) {
      if (drain["app"]["id"] == (*app)["id"] && drain["url"] == url) {
        return Invalid("Url has already been taken");
      }
    }
    const std::string now = FakeState::Now();
    const std::string id = FakeState::NewID();
    // The token comes from a second new ID, so it cannot be worked out from the drain's "id".
    json drain = {{"addon", nullptr}, {"app", AppRef(*app)}, {"created_at", now},
                  {"id", id},         {"token", "d." + FakeState::NewID()},
                  {"updated_at", now}, {"url", url}};
    s.objects["log-drains"][id] = drain;
    return JSONReply(201, drain);
  });
  // A drain can be named by its ID, its URL or its token, here and in the DELETE below.
  platform.Handle("GET", "/apps/{}/log-drains/{}",
                  Owned("log-drains", "log drain", {"url", "token"},
                        [](const Call&, FakeState&, json&, json& drain) {
                          return JSONReply(200, drain);
                        }));
  platform.Handle("DELETE", "/apps/{}/log-drains/{}",
                  Owned("log-drains", "log drain", {"url", "token"},
                        [](const Call&, FakeState& s, json&, json& drain) {
                          // Copied first because the erase ends the life of `drain`.
                          json answer = drain;
                          s.objects["log-drains"].erase(answer["id"].get<std::string>());
                          return JSONReply(200, answer);
                        }));
}

}  // namespace

// The three groups use different path segments after the app, so their order here does not matter.
void RegisterDomainEndpoints(FakePlatform& platform) {
  RegisterDomains(platform);
  RegisterSSLEndpoints(platform);
  RegisterLogDrains(platform);
}

}  // namespace fake
