// The objects of the fake platform and the vocabulary of its endpoint
// handlers. Included by the files that register endpoints and by tests that
// inspect objects directly; pulls in nlohmann/json.hpp.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_platform.h"

namespace fake {

using nlohmann::json;

// Everything the fake platform holds. Objects are kept as the JSON the
// platform answers with, so a handler returns them as they are.
struct FakeState {
  json account;
  std::map<std::string, json> apps;                                 // by app ID
  std::map<std::string, std::map<std::string, std::string>> config_vars;  // by app ID
  std::map<std::string, std::vector<json>> releases;                // by app ID, oldest first
  std::map<std::string, std::vector<std::string>> buildpacks;       // by app ID, in order
  std::map<std::string, json> teams;                                // by team ID
  // Objects of later areas: kind ("addons", "domains"...) to ID to object.
  std::map<std::string, std::map<std::string, json>> objects;
  std::map<std::string, std::string> storage;  // key to bytes
  json space_switches = json::object();  // behaviour of the private-space endpoints

  int release_pending_polls = 1;
  std::string release_outcome = "succeeded";
  std::map<std::string, int> release_polls;  // release ID to ReleaseInfo calls seen
  // Log drain creates still to be refused for want of a log channel.
  int drain_log_channel_pending = 0;

  // Add-ons answer "provisioning" to this many looks, then reach the outcome.
  int addon_provisioning_polls = 2;
  std::string addon_provisioning_outcome = "provisioned";
  std::map<std::string, int> addon_polls;  // add-on ID to looks seen

  // Code delivery: objects["sources"], ["builds"] and ["slugs"] by ID.
  int build_pending_polls = 1;
  std::string build_outcome = "succeeded";
  std::map<std::string, int> build_polls;  // build ID to BuildInfo calls seen
  std::string slug_blob_method = "put";
  std::vector<StorageUpload> storage_uploads;

  std::string base_url;  // "http://127.0.0.1:<port>"

  // The app with this name or ID, or null.
  json* FindApp(std::string_view name_or_id);
  // The team with this name or ID, or null.
  json* FindTeam(std::string_view name_or_id);
  // The team of this name, created when missing.
  json& EnsureTeam(const std::string& name);
  // A new app record (not yet stored) with the platform's defaults.
  json NewApp(const std::string& name, const std::string& region, const std::string& stack);
  // Stores `app` with an initial succeeded release; returns its ID.
  std::string AddApp(json app);
  void RemoveApp(const std::string& app_id);
  // Appends a release to the app; `pending` releases settle after the
  // configured number of ReleaseInfo polls.
  json& AddRelease(const std::string& app_id, const std::string& description, bool pending);

  static std::string NewID();
  static std::string Now();
};

// One request handed to an endpoint handler.
struct Call {
  const RecordedRequest& request;
  std::vector<std::string> args;  // the placeholders of the template, decoded

  // The body parsed as JSON; false when it does not parse.
  bool ParseBody(json& out) const;
  // The query parameter `name` (decoded), or empty.
  std::string Query(std::string_view name) const;
};

Reply JSONReply(int status, const json& body);
// The platform's error answer {"id": ..., "message": ...}.
Reply ErrorReply(int status, const std::string& id, const std::string& message);
Reply NotFound(const std::string& resource);
// The answer to a body that is not the expected JSON.
Reply BadRequest(const std::string& message);

std::string PercentDecode(std::string_view text);

// A recorded request's body as JSON (discarded when it does not parse), for
// tests that check what was sent.
inline json Body(const RecordedRequest& r) { return json::parse(r.body, nullptr, false); }

// A copy of FakeState::objects[kind][id] as the platform holds it, or null.
json StoredObject(FakePlatform& platform, const std::string& kind, const std::string& id);

// Endpoint groups; the constructor of FakePlatform calls each once.
void RegisterAppEndpoints(FakePlatform& platform);
void RegisterConfigEndpoints(FakePlatform& platform);
void RegisterAccountEndpoints(FakePlatform& platform);
void RegisterAddonEndpoints(FakePlatform& platform);
void RegisterAppExtrasEndpoints(FakePlatform& platform);
void RegisterPipelineEndpoints(FakePlatform& platform);
void RegisterTeamEndpoints(FakePlatform& platform);

// The formation entries of the app (one per process type: "web" with one
// dyno, "worker" with none, both "Standard-1X"), made on first use.
std::vector<json*> FormationEntries(FakeState& state, const std::string& app_id);

void RegisterDeliveryEndpoints(FakePlatform& platform);
void RegisterDomainEndpoints(FakePlatform& platform);
void RegisterSpaceEndpoints(FakePlatform& platform);

// The private space with this name or ID, or null.
json* FindSpace(FakeState& state, std::string_view name_or_id);

}  // namespace fake
