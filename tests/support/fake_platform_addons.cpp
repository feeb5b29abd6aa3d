// The fake platform's add-ons and add-on attachments.
//
// Add-ons live in objects["addons"], attachments in
// objects["addon-attachments"], both by ID. A new add-on is "provisioning";
// each look at it (GET by itself or through its app) counts, and after
// FakeState::addon_provisioning_polls looks it reaches
// FakeState::addon_provisioning_outcome. The app and add-on names in answers
// are those of the moment, so renames show at once.
#include <cctype>

#include "support/fake_platform_state.h"

namespace fake {
namespace {

// Serves add-ons and their attachments out of the shared state, and lets a test seed an add-on
// without a request. Handlers resolve the objects a request names, check its body, edit the stored
// JSON and answer with a copy from AddonAnswer or AttachmentAnswer, which look app names up
// afresh. Attachments hold just the IDs of their app and add-on, so deleting an add-on has to
// remove them too. The pointers from the Find functions lead into the state and are good only
// while its lock is held and the entry exists.
constexpr char kAddons[] = "addons";
constexpr char kAttachments[] = "addon-attachments";
// The plan an add-on gets when the request names only the service.
constexpr char kDefaultPlan[] = "hobby";

Reply Invalid(const std::string& message) { return ErrorReply(422, "invalid_params", message); }

// Reads a string member into `out` (left empty when missing or null); false
// when the member has another type.
bool StringMember(const json& body, const char* key, std::optional<std::string>& out) {
  // Null counts as missing, so a caller sees an empty `out` for both and a false result only for a
  // wrong type such as a number. Callers make sure first that `body` is an object.
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// "svc" names the service's default plan; "svc:plan" a plan of it.
std::string FullPlanName(const std::string& plan) {
  return plan.find(':') == std::string::npos ? plan + ":" + kDefaultPlan : plan;
}

std::string ServiceOf(const std::string& plan) { return plan.substr(0, plan.find(':')); }

// "my-svc" -> "MY_SVC".
std::string EnvName(const std::string& service) {
  std::string out;
  for (char c : service) {
    // The casts matter: isalnum and toupper have undefined behaviour for most negative values,
    // which bytes above 127 become where char is signed.
    out.push_back(std::isalnum(static_cast<unsigned char>(c))
                      ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                      : '_');
  }
  return out;
}

json AppRef(FakeState& s, const std::string& app_id) {
  json* app = s.FindApp(app_id);
  return json{{"id", app_id}, {"name", app ? (*app)["name"] : json("")}};
}

json* FindAddon(FakeState& s, const std::string& name_or_id) {
  auto& addons = s.objects[kAddons];
  if (auto it = addons.find(name_or_id); it != addons.end()) return &it->second;
  for (auto& [id, addon] : addons) {
    if (addon["name"] == name_or_id) return &addon;
  }
  return nullptr;
}

// Names share one space across the platform, not one per app. Because FindAddon tries IDs too, a
// name equal to some add-on's ID also counts as taken.
bool NameTaken(FakeState& s, const std::string& name) { return FindAddon(s, name) != nullptr; }

// The add-on as `app` knows it: its own add-on or one attached to it, named
// by the add-on's ID or name or by the attachment's ID or name.
json* FindAddonOfApp(FakeState& s, const std::string& app_id, const std::string& name_or_id) {
  for (auto& [id, addon] : s.objects[kAddons]) {
    if (addon["app"]["id"] == app_id && (id == name_or_id || addon["name"] == name_or_id)) {
      return &addon;
    }
  }
  for (auto& [id, attachment] : s.objects[kAttachments]) {
    if (attachment["app"]["id"] != app_id) continue;
    if (id == name_or_id || attachment["name"] == name_or_id) {
      // The attachment may lead to an add-on that another app owns. Callers that change or delete
      // must therefore compare the add-on's app ID with their own.
      return FindAddon(s, attachment["addon"]["id"].get<std::string>());
    }
    if (json* addon = FindAddon(s, attachment["addon"]["id"].get<std::string>());
        addon != nullptr && ((*addon)["id"] == name_or_id || (*addon)["name"] == name_or_id)) {
      return addon;
    }
  }
  return nullptr;
}

// One look at an add-on: a provisioning one moves on after enough looks.
void Look(FakeState& s, json& addon) {
  if (addon["state"] != "provisioning") return;
  // The counter starts at zero and goes up before the comparison. With a limit of 2, looks one and
  // two still answer "provisioning" and the third, 3 > 2, moves the add-on on; with 0 the first
  // look does.
  const int seen = ++s.addon_polls[addon["id"].get<std::string>()];
  if (seen > s.addon_provisioning_polls) addon["state"] = s.addon_provisioning_outcome;
}

// Works on a copy, so the stored add-on keeps its names from creation while the answer carries the
// app's current one, in billing_entity as well.
json AddonAnswer(FakeState& s, const json& addon) {
  json out = addon;
  out["app"] = AppRef(s, addon["app"]["id"].get<std::string>());
  out["billing_entity"]["name"] = out["app"]["name"];
  return out;
}

json AttachmentAnswer(FakeState& s, const json& attachment) {
  json out = attachment;
  out["app"] = AppRef(s, attachment["app"]["id"].get<std::string>());
  // The add-on's owner may differ from the attachment's app, so it is resolved separately. If the
  // add-on is not found, the bare stored ID stays in the answer.
  if (json* addon = FindAddon(s, attachment["addon"]["id"].get<std::string>())) {
    out["addon"] = {{"app", AppRef(s, (*addon)["app"]["id"].get<std::string>())},
                    {"id", (*addon)["id"]},
                    {"name", (*addon)["name"]}};
  }
  return out;
}

// Builds the JSON without storing it, so a caller can still adjust it. Plan "my-svc" without a
// name yields plan "my-svc:hobby", config var "MY_SVC_URL" and a name of "my-svc-" plus the first
// eight characters of the ID. NewID must return at least 24 characters, since substr(24) throws on
// a shorter string.
json NewAddon(const json& app, const std::string& plan, const std::optional<std::string>& name) {
  const std::string full_plan = FullPlanName(plan);
  const std::string service = ServiceOf(full_plan);
  const std::string id = FakeState::NewID();
  const std::string now = FakeState::Now();
  return json{{"actions", json::array()},
              {"addon_service", {{"id", FakeState::NewID()}, {"name", service}}},
              {"app", {{"id", app["id"]}, {"name", app["name"]}}},
              {"billed_price", {{"cents", 0}, {"contract", false}, {"unit", "month"}}},
              {"billing_entity", {{"id", app["id"]}, {"name", app["name"]}, {"type", "app"}}},
              {"config_vars", json::array({EnvName(service) + "_URL"})},
              {"created_at", now},
              {"id", id},
              {"name", name.value_or(service + "-" + id.substr(0, 8))},
              {"plan", {{"id", FakeState::NewID()}, {"name", full_plan}}},
              {"provider_id", "resource-" + id.substr(24)},
              {"state", "provisioning"},
              {"updated_at", now},
              {"web_url", nullptr}};
}

Reply AnswerCreateAddon(const Call& call, FakeState& s) {
  json* app = s.FindApp(call.args[0]);
  if (app == nullptr) return NotFound("app");
  json body;
  if (!call.ParseBody(body) || !body.is_object()) return BadRequest("Invalid JSON body.");
  std::optional<std::string> plan, confirm, name;
  if (!StringMember(body, "plan", plan) || !StringMember(body, "confirm", confirm) ||
      !StringMember(body, "name", name)) {
    return Invalid("Invalid add-on parameters.");
  }
  if (!plan || plan->empty()) return Invalid("A plan is required.");
  // The confirmation is compared with the path segment, not with the stored name: a request that
  // addresses the app by ID has to confirm with that ID.
  if (confirm && *confirm != call.args[0]) return Invalid("Confirmation did not match app name.");
  if (auto config = body.find("config"); config != body.end()) {
    if (!config->is_object()) return Invalid("Add-on config must be an object.");
    for (const auto& [key, value] : config->items()) {
      if (!value.is_string()) return Invalid("Add-on config value of " + key + " is no string.");
    }
  }
  if (name && NameTaken(s, *name)) return Invalid("Name " + *name + " is already taken");
  json addon = NewAddon(*app, *plan, name);
  const std::string id = addon["id"].get<std::string>();
  s.objects[kAddons][id] = std::move(addon);
  return JSONReply(201, AddonAnswer(s, s.objects[kAddons][id]));
}

Reply AnswerUpdateAddon(const Call& call, FakeState& s) {
  json* app = s.FindApp(call.args[0]);
  if (app == nullptr) return NotFound("app");
  json* addon = FindAddonOfApp(s, (*app)["id"].get<std::string>(), call.args[1]);
  // The lookup also finds add-ons merely attached to this app. Only the owner may change one, so
  // other apps get the same 404 as for an unknown add-on.
  if (addon == nullptr || (*addon)["app"]["id"] != (*app)["id"]) return NotFound("add-on");
  json body;
  if (!call.ParseBody(body) || !body.is_object()) return BadRequest("Invalid JSON body.");
  std::optional<std::string> plan, name;
  if (!StringMember(body, "plan", plan) || !StringMember(body, "name", name)) {
    return Invalid("Invalid add-on parameters.");
  }
  if (!plan) return Invalid("A plan is required.");
  if (!plan->empty()) {
    const std::string full_plan = FullPlanName(*plan);
    // The service is fixed at creation. An add-on of "my-svc" can go to "my-svc:pro" or, through a
    // bare "my-svc", to "my-svc:hobby", but not to "other:pro".
    if (ServiceOf(full_plan) != (*addon)["addon_service"]["name"]) {
      return Invalid("Plan " + *plan + " belongs to another add-on service.");
    }
    (*addon)["plan"] = {{"id", FakeState::NewID()}, {"name", full_plan}};
  }
  // Sending the current name has to be skipped, because NameTaken would find this very add-on and
  // refuse the request.
  if (name && *name != (*addon)["name"]) {
    if (NameTaken(s, *name)) return Invalid("Name " + *name + " is already taken");
    (*addon)["name"] = *name;
  }
  (*addon)["updated_at"] = FakeState::Now();
  return JSONReply(200, AddonAnswer(s, *addon));
}

Reply AnswerDeleteAddon(const Call& call, FakeState& s) {
  json* app = s.FindApp(call.args[0]);
  if (app == nullptr) return NotFound("app");
  json* addon = FindAddonOfApp(s, (*app)["id"].get<std::string>(), call.args[1]);
  if (addon == nullptr || (*addon)["app"]["id"] != (*app)["id"]) return NotFound("add-on");
  // The answer is a copy taken before the erase below, after which `addon` dangles.
  // "deprovisioned" appears only in this answer; nothing is stored in that state here.
  json answer = AddonAnswer(s, *addon);
  answer["state"] = "deprovisioned";
  const std::string id = answer["id"].get<std::string>();
  auto& attachments = s.objects[kAttachments];
  // Attachments go with their add-on whichever app holds them; one left behind would point to an
  // ID that no longer resolves.
  std::erase_if(attachments, [&](const auto& entry) { return entry.second["addon"]["id"] == id; });
  s.objects[kAddons].erase(id);
  s.addon_polls.erase(id);
  return JSONReply(200, answer);
}

// An attachment's default name: the service's config var prefix, numbered
// when the app already has one of that name.
std::string AttachmentName(FakeState& s, const std::string& app_id, const json& addon) {
  const std::string base = EnvName(addon["addon_service"]["name"].get<std::string>());
  auto taken = [&](const std::string& name) {
    for (const auto& [id, a] : s.objects[kAttachments]) {
      if (a["app"]["id"] == app_id && a["name"] == name) return true;
    }
    return false;
  };
  std::string name = base;
  // Numbering starts at 2 and takes the first free name: with "MY_SVC" and "MY_SVC_2" present on
  // the app, the result is "MY_SVC_3". A freed number is used again.
  for (int n = 2; taken(name); ++n) name = base + "_" + std::to_string(n);
  return name;
}

Reply AnswerCreateAttachment(const Call& call, FakeState& s) {
  json body;
  if (!call.ParseBody(body) || !body.is_object()) return BadRequest("Invalid JSON body.");
  std::optional<std::string> addon_ref, app_ref, confirm, name, ns;
  if (!StringMember(body, "addon", addon_ref) || !StringMember(body, "app", app_ref) ||
      !StringMember(body, "confirm", confirm) || !StringMember(body, "name", name) ||
      !StringMember(body, "namespace", ns)) {
    return Invalid("Invalid attachment parameters.");
  }
  if (!addon_ref || !app_ref) return Invalid("An add-on and an app are required.");
  json* addon = FindAddon(s, *addon_ref);
  if (addon == nullptr) return NotFound("add-on");
  json* app = s.FindApp(*app_ref);
  if (app == nullptr) return NotFound("app");
  const std::string app_id = (*app)["id"].get<std::string>();
  if (name) {
    for (const auto& [id, a] : s.objects[kAttachments]) {
      if (a["app"]["id"] == app_id && a["name"] == *name) {
        return Invalid("Name " + *name + " is already taken on this app");
      }
    }
  }
  const std::string id = FakeState::NewID();
  const std::string now = FakeState::Now();
  // The right side of the assignment is evaluated before the left, so AttachmentName walks the
  // attachments before the new, still null entry exists. It runs even when a name is given, as the
  // argument of value_or is evaluated in any case.
  s.objects[kAttachments][id] = json{{"addon", {{"id", (*addon)["id"]}}},
                                     {"app", {{"id", app_id}}},
                                     {"created_at", now},
                                     {"id", id},
                                     {"log_input_url", nullptr},
                                     {"name", name.value_or(AttachmentName(s, app_id, *addon))},
                                     {"namespace", ns ? json(*ns) : json(nullptr)},
                                     {"updated_at", now},
                                     {"web_url", nullptr}};
  return JSONReply(201, AttachmentAnswer(s, s.objects[kAttachments][id]));
}

json* FindAttachment(FakeState& s, const std::string& id) {
  auto& attachments = s.objects[kAttachments];
  auto it = attachments.find(id);
  return it == attachments.end() ? nullptr : &it->second;
}

}  // namespace

// Both GET paths for an add-on call Look before building the answer, so the look that passes the
// limit already shows the new state, and they advance the same counter. Answers to create and
// update do not count as looks.
void RegisterAddonEndpoints(FakePlatform& platform) {
  platform.Handle("POST", "/apps/{}/addons", AnswerCreateAddon);
  platform.Handle("GET", "/addons/{}", [](const Call& call, FakeState& s) {
    json* addon = FindAddon(s, call.args[0]);
    if (addon == nullptr) return NotFound("add-on");
    Look(s, *addon);
    return JSONReply(200, AddonAnswer(s, *addon));
  });
  platform.Handle("GET", "/apps/{}/addons/{}", [](const Call& call, FakeState& s) {
    json* app = s.FindApp(call.args[0]);
    if (app == nullptr) return NotFound("app");
    json* addon = FindAddonOfApp(s, (*app)["id"].get<std::string>(), call.args[1]);
    if (addon == nullptr) return NotFound("add-on");
    Look(s, *addon);
    return JSONReply(200, AddonAnswer(s, *addon));
  });
  platform.Handle("PATCH", "/apps/{}/addons/{}", AnswerUpdateAddon);
  platform.Handle("DELETE", "/apps/{}/addons/{}", AnswerDeleteAddon);

  platform.Handle("POST", "/addon-attachments", AnswerCreateAttachment);
  platform.Handle("GET", "/addon-attachments/{}", [](const Call& call, FakeState& s) {
    json* attachment = FindAttachment(s, call.args[0]);
    return attachment ? JSONReply(200, AttachmentAnswer(s, *attachment))
                      : NotFound("add-on attachment");
  });
  platform.Handle("DELETE", "/addon-attachments/{}", [](const Call& call, FakeState& s) {
    json* attachment = FindAttachment(s, call.args[0]);
    if (attachment == nullptr) return NotFound("add-on attachment");
    json answer = AttachmentAnswer(s, *attachment);
    s.objects[kAttachments].erase(call.args[0]);
    return JSONReply(200, answer);
  });
}

// ---- FakePlatform's add-on switches and seeding

void FakePlatform::SetAddonProvisioningPolls(int polls) {
  // The limit is read at each look, not copied into add-ons, so a change reaches those still
  // provisioning: after five looks under a high limit, lowering it to 2 lets the sixth look
  // finish.
  WithState([polls](FakeState& s) { s.addon_provisioning_polls = polls; });
}

void FakePlatform::SetAddonProvisioningOutcome(std::string state) {
  WithState([&state](FakeState& s) { s.addon_provisioning_outcome = std::move(state); });
}

// Starts from the same JSON as a create request but sets the final state before storing it, so
// Look leaves it alone. `name` is not compared with existing ones; the caller has to choose a free
// one. For an unknown app nothing is stored and `id` is returned empty.
std::string FakePlatform::CreateAddon(const std::string& app, const std::string& plan,
                                      const std::string& name) {
  std::string id;
  WithState([&](FakeState& s) {
    json* owner = s.FindApp(app);
    if (owner == nullptr) return;
    json addon = NewAddon(*owner, plan, name.empty() ? std::nullopt : std::optional(name));
    addon["state"] = "provisioned";
    id = addon["id"].get<std::string>();
    s.objects[kAddons][id] = std::move(addon);
  });
  return id;
}

}  // namespace fake
