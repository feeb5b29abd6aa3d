// The fake platform's code delivery: source upload slots, builds (pending,
// then succeeded or failed, with an output stream URL) and slugs, whose
// archives go to the platform's storage URLs.
#include "support/fake_platform_state.h"

namespace fake {
namespace {

// Fakes code delivery: it hands out storage URLs for sources, takes builds and slugs, and reports
// on them later. The storage key inside a URL ties the parts together, since StorageKey extracts
// it and LastUpload looks it up among the recorded uploads. Builds start as pending, and BuildInfo
// settles them after a set number of polls, using Outcome. Slugs have no such status; their size
// appears once an upload for their key is found. Builds, slugs and sources are kept in the state's
// `objects`, grouped by kind.
constexpr char kStorage[] = "/storage/";

// Gives null for an absent or null member, so the result can go straight into an answer where the
// platform shows null. It returns false for other types, leaving `out` untouched.
bool OptString(const json& body, const char* key, json& out) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) {
    out = nullptr;
    return true;
  }
  if (!it->is_string()) return false;
  out = *it;
  return true;
}

Reply Invalid(const std::string& message) { return ErrorReply(422, "invalid_params", message); }

// The storage key of a URL of this platform ("<base>/storage/<key>?..."), or "".
std::string StorageKey(const FakeState& state, const std::string& url) {
  const std::string prefix = state.base_url + kStorage;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. A
  // URL from elsewhere gives an empty key.
  if (url.rfind(prefix, 0) != 0) return "";
  std::string key = url.substr(prefix.size());
  // Drops the query: "<base>/storage/source-1?signature=get" gives "source-1". Without a "?", find
  // returns npos and the whole key is kept.
  return key.substr(0, key.find('?'));
}

// The last upload to `key`, or null.
const StorageUpload* LastUpload(const FakeState& state, const std::string& key) {
  // Walks from the newest upload back, so a repeated upload to one key replaces the earlier one
  // for checksums and sizes.
  for (auto it = state.storage_uploads.rbegin(); it != state.storage_uploads.rend(); ++it) {
    if (it->key == key) return &*it;
  }
  return nullptr;
}

// A build that comes from this platform's storage fails when its archive was
// never uploaded or its checksum is not the uploaded bytes'.
std::string Outcome(const FakeState& state, const json& build) {
  const json& blob = build["source_blob"];
  const std::string key = StorageKey(state, blob["url"].get<std::string>());
  // An archive hosted elsewhere cannot be looked up here, so the configured outcome decides.
  if (key.empty()) return state.build_outcome;
  const StorageUpload* upload = LastUpload(state, key);
  if (upload == nullptr) return "failed";
  // A null checksum skips this test. Otherwise the text must equal "SHA256:" followed by the
  // uploaded hash exactly, including letter case.
  if (blob["checksum"].is_string() && blob["checksum"] != "SHA256:" + upload->sha256)
    return "failed";
  return state.build_outcome;
}

Reply CreateBuild(const Call& call, FakeState& state) {
  json* app = state.FindApp(call.args[0]);
  if (app == nullptr) return NotFound("app");
  json body;
  if (!call.ParseBody(body) || !body.is_object()) return BadRequest("Invalid JSON body.");
  auto source = body.find("source_blob");
  if (source == body.end() || !source->is_object()) return Invalid("source_blob is required.");
  json checksum, url, version;
  if (!OptString(*source, "checksum", checksum) || !OptString(*source, "url", url) ||
      !OptString(*source, "version", version)) {
    return Invalid("source_blob members must be strings.");
  }
  // OptString lets a missing URL pass as null, so the required member needs its own test. Outcome
  // later reads it as a string.
  if (!url.is_string()) return Invalid("source_blob.url is required.");

  const std::string app_id = (*app)["id"];
  json buildpacks = json::array();
  // Buildpacks in the request are used for this build alone and do not change the app's installed
  // ones. Without an array there, the installed ones are used, with the same text as name and URL.
  if (auto it = body.find("buildpacks"); it != body.end() && it->is_array()) {
    for (const auto& b : *it) {
      // The URL stands in for a missing name, and both are null if neither is given.
      const json name = b.contains("name") ? b["name"] : b.value("url", json(nullptr));
      buildpacks.push_back({{"name", name}, {"url", b.value("url", json(nullptr))}});
    }
  } else {
    for (const auto& b : state.buildpacks[app_id]) buildpacks.push_back({{"name", b}, {"url", b}});
  }
  const std::string id = FakeState::NewID();
  json build = {
      {"app", {{"id", app_id}}},
      {"buildpacks", buildpacks},
      {"created_at", FakeState::Now()},
      {"id", id},
      {"output_stream_url", state.base_url + "/streams/builds/" + id + ".log"},
      {"release", nullptr},
      {"slug", nullptr},
      {"source_blob", {{"checksum", checksum}, {"url", url}, {"version", version}}},
      {"stack", (*app)["build_stack"]["name"]},
      {"status", "pending"},
      {"updated_at", FakeState::Now()},
      {"user",
       {{"email", state.account.value("email", "")}, {"id", state.account.value("id", "")}}}};
  // Kept under its ID, which is how BuildInfo finds it from the path.
  state.objects["builds"][id] = build;
  return JSONReply(201, build);
}

Reply BuildInfo(const Call& call, FakeState& state) {
  json* app = state.FindApp(call.args[0]);
  if (app == nullptr) return NotFound("app");
  auto& builds = state.objects["builds"];
  auto it = builds.find(call.args[1]);
  // A build of another app is reported as not found. IDs are compared because the path may hold
  // the app's name instead.
  if (it == builds.end() || it->second["app"]["id"] != (*app)["id"]) return NotFound("build");
  json& build = it->second;
  // The pending test comes first, so finished builds are no longer counted or changed. With
  // build_pending_polls at 1, the first GET answers pending and the second settles the build.
  if (build["status"] == "pending" &&
      ++state.build_polls[call.args[1]] > state.build_pending_polls) {
    // Judged at this poll and not at creation, so an archive uploaded after the build was created
    // still counts.
    build["status"] = Outcome(state, build);
    build["updated_at"] = FakeState::Now();
    // The release and slug stay null for a failed build. The IDs given here are new and add no
    // entry to the app's releases or the stored slugs.
    if (build["status"] == "succeeded") {
      build["release"] = {{"id", FakeState::NewID()}};
      build["slug"] = {{"id", FakeState::NewID()}};
    }
  }
  return JSONReply(200, build);
}

// A slug as the platform answers: its size once the archive is uploaded.
json SlugAnswer(const FakeState& state, const json& slug) {
  json out = slug;
  const std::string key = StorageKey(state, slug["blob"]["url"].get<std::string>());
  // The size goes into the copy, not the stored slug, so each answer reflects the latest upload.
  // Before the first one it stays null.
  if (const StorageUpload* upload = LastUpload(state, key)) out["size"] = upload->size;
  return out;
}

Reply CreateSlug(const Call& call, FakeState& state) {
  json* app = state.FindApp(call.args[0]);
  if (app == nullptr) return NotFound("app");
  json body;
  if (!call.ParseBody(body) || !body.is_object()) return BadRequest("Invalid JSON body.");
  auto types = body.find("process_types");
  if (types == body.end() || !types->is_object()) return Invalid("process_types is required.");
  // Checks all commands before anything is stored, so a bad entry creates no slug. An empty map is
  // accepted.
  for (const auto& [name, command] : types->items()) {
    if (!command.is_string()) return Invalid("process_types must be a map of strings.");
  }
  json description, checksum, commit, commit_description, stack;
  if (!OptString(body, "buildpack_provided_description", description) ||
      !OptString(body, "checksum", checksum) || !OptString(body, "commit", commit) ||
      !OptString(body, "commit_description", commit_description) ||
      !OptString(body, "stack", stack)) {
    return Invalid("slug members must be strings.");
  }
  const std::string id = FakeState::NewID();
  json stack_ref = (*app)["build_stack"];
  // A requested stack gets an ID made from its name, so "demo" becomes "stack-demo"; otherwise the
  // slug takes the app's build stack.
  if (stack.is_string()) stack_ref = {{"id", "stack-" + stack.get<std::string>()}, {"name", stack}};
  // The blob URL contains the slug's own ID as its storage key, which lets SlugAnswer find the
  // upload again from the URL alone.
  json slug = {{"blob",
                {{"method", state.slug_blob_method},
                 {"url", state.base_url + kStorage + "slug-" + id + "?signature=put"}}},
               {"buildpack_provided_description", description},
               {"checksum", checksum},
               {"commit", commit},
               {"commit_description", commit_description},
               {"created_at", FakeState::Now()},
               {"id", id},
               {"process_types", *types},
               {"size", nullptr},
               {"stack", stack_ref},
               {"updated_at", FakeState::Now()},
               {"app", {{"id", (*app)["id"]}}}};
  state.objects["slugs"][id] = slug;
  return JSONReply(201, SlugAnswer(state, slug));
}

Reply SlugInfo(const Call& call, FakeState& state) {
  json* app = state.FindApp(call.args[0]);
  if (app == nullptr) return NotFound("app");
  auto& slugs = state.objects["slugs"];
  auto it = slugs.find(call.args[1]);
  // As with builds, a slug is visible only through the app it was created for.
  if (it == slugs.end() || it->second["app"]["id"] != (*app)["id"]) return NotFound("slug");
  return JSONReply(200, SlugAnswer(state, it->second));
}

}  // namespace

void RegisterDeliveryEndpoints(FakePlatform& platform) {
  platform.Handle("POST", "/sources", [](const Call&, FakeState& state) {
    const std::string key = "source-" + FakeState::NewID();
    // Both URLs share this key and differ in the query, which StorageKey removes. A build given
    // the get URL is therefore matched with an upload recorded under the same key.
    const std::string url = state.base_url + kStorage + key;
    json source = {{"source_blob",
                    {{"get_url", url + "?signature=get"}, {"put_url", url + "?signature=put"}}}};
    state.objects["sources"][key] = source;
    return JSONReply(201, source);
  });
  platform.Handle("POST", "/apps/{}/builds", CreateBuild);
  platform.Handle("GET", "/apps/{}/builds/{}", BuildInfo);
  platform.Handle("POST", "/apps/{}/slugs", CreateSlug);
  platform.Handle("GET", "/apps/{}/slugs/{}", SlugInfo);
}

}  // namespace fake
