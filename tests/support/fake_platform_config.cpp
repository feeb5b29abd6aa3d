// The fake platform's config vars, releases and buildpack installations.
#include <algorithm>
#include <cctype>

#include "support/fake_platform_state.h"

namespace fake {
namespace {

// Serves an app's config vars, release list and buildpack installations from maps in FakeState
// keyed by app ID. Handlers first turn the name or ID in the path into the stored app, then work
// with its ID. A config change or a POSTed release goes through AddRelease, which appends a
// pending entry. Later GETs of that release count polls until it takes the configured outcome.
// Release lists are kept oldest first, and both version numbering and MarkCurrent depend on that
// order.
std::string Join(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

json VarsAnswer(const std::map<std::string, std::string>& vars) {
  // Starting from an object makes an app without vars answer {} instead of null.
  json out = json::object();
  for (const auto& [k, v] : vars) out[k] = v;
  return out;
}

// List order becomes the ordinal, from 0. A name without "://" gets a URN, so "demo/ruby" answers
// with the URL "urn:buildpack:demo/ruby", while a full URL is repeated unchanged. An empty list
// answers [].
json BuildpacksAnswer(const std::vector<std::string>& buildpacks) {
  json out = json::array();
  int ordinal = 0;
  for (const auto& b : buildpacks) {
    const std::string url = b.find("://") != std::string::npos ? b : "urn:buildpack:" + b;
    out.push_back({{"buildpack", {{"name", b}, {"url", url}}}, {"ordinal", ordinal++}});
  }
  return out;
}

// The value of "max=N" in a Range header, or 0.
int RangeMax(const std::string& range) {
  auto pos = range.find("max=");
  if (pos == std::string::npos) return 0;
  int n = 0;
  // Reads digits up to the first other character: "max=25, order=desc" gives 25 and "max=x" gives
  // 0. The cast matters because isdigit is undefined for negative char values.
  for (size_t i = pos + 4; i < range.size() && std::isdigit(static_cast<unsigned char>(range[i])); ++i) {
    n = n * 10 + (range[i] - '0');
  }
  return n;
}

// Accepts the release ID or the version in decimal, so "3" finds version 3. The pointer refers
// into the stored list and is not valid once a release is added to it.
json* FindRelease(FakeState& s, const std::string& app_id, const std::string& ident) {
  for (auto& r : s.releases[app_id]) {
    if (r["id"] == ident || std::to_string(r["version"].get<int64_t>()) == ident) return &r;
  }
  return nullptr;
}

// The last succeeded release in the list becomes current and all others lose the mark. With
// version 1 succeeded, 2 failed and 3 pending, version 1 is current; with none succeeded, no
// release is.
void MarkCurrent(std::vector<json>& releases) {
  json* newest = nullptr;
  for (auto& r : releases) {
    if (r["status"] == "succeeded") newest = &r;
  }
  for (auto& r : releases) r["current"] = (&r == newest);
}

}  // namespace

json& FakeState::AddRelease(const std::string& app_id, const std::string& description,
                            bool pending) {
  auto& list = releases[app_id];
  // Counts on from the last entry, which is the highest version because releases are appended in
  // order. An empty list starts at 1.
  const int64_t version = list.empty() ? 1 : list.back()["version"].get<int64_t>() + 1;
  const json& app = apps[app_id];
  const std::string now = Now();
  list.push_back({{"addon_plan_names", json::array()},
                  {"app", {{"id", app_id}, {"name", app["name"]}}},
                  {"created_at", now},
                  {"current", false},
                  {"description", description},
                  {"id", NewID()},
                  {"output_stream_url", nullptr},
                  {"slug", nullptr},
                  {"status", pending ? "pending" : "succeeded"},
                  {"updated_at", now},
                  {"user", {{"email", account.value("email", "")}, {"id", account.value("id", "")}}},
                  {"version", version}});
  // A pending release leaves the mark on the earlier succeeded one; a release added as succeeded
  // takes it over immediately.
  MarkCurrent(list);
  // Refers to an element of the vector, so callers must finish with it before another release is
  // added to the same app.
  return list.back();
}

void RegisterConfigEndpoints(FakePlatform& platform) {
  platform.Handle("GET", "/apps/{}/config-vars", [](const Call& call, FakeState& s) {
    json* app = s.FindApp(call.args[0]);
    if (app == nullptr) return NotFound("app");
    return JSONReply(200, VarsAnswer(s.config_vars[(*app)["id"].get<std::string>()]));
  });

  platform.Handle("PATCH", "/apps/{}/config-vars", [](const Call& call, FakeState& s) {
    json* app = s.FindApp(call.args[0]);
    if (app == nullptr) return NotFound("app");
    json body;
    if (!call.ParseBody(body) || !body.is_object()) return BadRequest("Invalid JSON body.");
    // Checks the whole body before the first change, so one bad value leaves all vars as they
    // were.
    for (const auto& [k, v] : body.items()) {
      if (!v.is_string() && !v.is_null()) {
        return ErrorReply(422, "invalid_params", "Config var " + k + " must be a string or null.");
      }
    }
    const std::string id = (*app)["id"].get<std::string>();
    auto& vars = s.config_vars[id];
    std::vector<std::string> set, removed;
    for (const auto& [k, v] : body.items()) {
      if (v.is_null()) {
        // Removing a var that does not exist is not counted as a change and so cuts no release.
        if (vars.erase(k) > 0) removed.push_back(k);
      } else if (auto it = vars.find(k); it == vars.end() || it->second != v.get<std::string>()) {
        // Reached for a new var or a different value; setting a var to the value it already has is
        // skipped.
        vars[k] = v.get<std::string>();
        set.push_back(k);
      }
    }
    // Like the platform, only an actual change cuts a release.
    if (!set.empty() || !removed.empty()) {
      std::string description;
      if (!set.empty()) description = "Set " + Join(set) + " config vars";
      // Setting A and removing B gives "Set A config vars; remove B config vars", while a removal
      // alone starts with a capital "Remove".
      if (!removed.empty()) {
        description += (description.empty() ? "Remove " : "; remove ") + Join(removed) + " config vars";
      }
      // The new values are in the answer at once, although the release stays pending until it has
      // been polled often enough.
      s.AddRelease(id, description, /*pending=*/true);
    }
    return JSONReply(200, VarsAnswer(vars));
  });

  platform.Handle("GET", "/apps/{}/releases", [](const Call& call, FakeState& s) {
    json* app = s.FindApp(call.args[0]);
    if (app == nullptr) return NotFound("app");
    // A copy, because reversing or cutting the stored list would break version numbering and the
    // current mark.
    std::vector<json> list = s.releases[(*app)["id"].get<std::string>()];
    const std::string range = call.request.Header("Range");
    if (range.find("order=desc") != std::string::npos) std::reverse(list.begin(), list.end());
    const int max = RangeMax(range);
    // 206 is answered when entries are really left out: 12 releases with max=10 give 206 and ten
    // entries, while exactly 10 give 200. A max of 0 or none means no limit.
    const bool partial = max > 0 && list.size() > static_cast<size_t>(max);
    if (partial) list.resize(static_cast<size_t>(max));
    return JSONReply(partial ? 206 : 200, json(list));
  });

  platform.Handle("GET", "/apps/{}/releases/{}", [](const Call& call, FakeState& s) {
    json* app = s.FindApp(call.args[0]);
    if (app == nullptr) return NotFound("app");
    const std::string app_id = (*app)["id"].get<std::string>();
    json* release = FindRelease(s, app_id, call.args[1]);
    if (release == nullptr) return NotFound("release");
    if ((*release)["status"] == "pending") {
      // The counter starts at 0 and rises with each GET of the pending release. With
      // release_pending_polls at 2, the first two answers are pending and the third has the final
      // status.
      const int seen = ++s.release_polls[(*release)["id"].get<std::string>()];
      if (seen > s.release_pending_polls) {
        (*release)["status"] = s.release_outcome;
        (*release)["updated_at"] = FakeState::Now();
        // Needed after the status change: a success moves the current mark here, and any other
        // outcome leaves it on the earlier release.
        MarkCurrent(s.releases[app_id]);
      }
    }
    return JSONReply(200, *release);
  });

  platform.Handle("POST", "/apps/{}/releases", [](const Call& call, FakeState& s) {
    json* app = s.FindApp(call.args[0]);
    if (app == nullptr) return NotFound("app");
    json body;
    if (!call.ParseBody(body) || !body.is_object()) return BadRequest("Invalid JSON body.");
    if (!body.contains("slug") || !body["slug"].is_string()) {
      return ErrorReply(422, "invalid_params", "A slug is required.");
    }
    const std::string slug = body["slug"].get<std::string>();
    std::string description = "Deploy " + slug.substr(0, 8);
    if (body.contains("description") && body["description"].is_string()) {
      description = body["description"].get<std::string>();
    }
    // AddRelease stores a null slug, so the slug is filled in through the returned reference and
    // reaches the stored release too.
    json& release = s.AddRelease((*app)["id"].get<std::string>(), description, /*pending=*/true);
    release["slug"] = {{"id", slug}};
    return JSONReply(201, release);
  });

  platform.Handle("GET", "/apps/{}/buildpack-installations", [](const Call& call, FakeState& s) {
    json* app = s.FindApp(call.args[0]);
    if (app == nullptr) return NotFound("app");
    return JSONReply(200, BuildpacksAnswer(s.buildpacks[(*app)["id"].get<std::string>()]));
  });

  platform.Handle("PUT", "/apps/{}/buildpack-installations", [](const Call& call, FakeState& s) {
    json* app = s.FindApp(call.args[0]);
    if (app == nullptr) return NotFound("app");
    json body;
    if (!call.ParseBody(body) || !body.is_object() || !body.contains("updates") ||
        !body["updates"].is_array()) {
      return BadRequest("Invalid JSON body.");
    }
    // Collected separately and moved into the store after the loop, so an invalid update keeps the
    // old buildpacks. An empty array clears them.
    std::vector<std::string> list;
    for (const auto& u : body["updates"]) {
      if (!u.is_object() || !u.contains("buildpack") || !u["buildpack"].is_string()) {
        return ErrorReply(422, "invalid_params", "Each update needs a buildpack.");
      }
      list.push_back(u["buildpack"].get<std::string>());
    }
    auto& stored = s.buildpacks[(*app)["id"].get<std::string>()];
    stored = std::move(list);
    return JSONReply(200, BuildpacksAnswer(stored));
  });
}

}  // namespace fake
