// The fake platform's pipelines and pipeline couplings.
//
// A coupling names its app and pipeline by identifier only; an app sits in at
// most one pipeline. Deleting a pipeline removes its couplings.
#include <algorithm>
#include <iterator>

#include "support/fake_platform_state.h"

namespace fake {
namespace {

constexpr char kPipelines[] = "pipelines";           // pipeline ID to pipeline
// Keyed by the coupling's own ID, not by app, so finding an app's coupling takes a scan.
constexpr char kCouplings[] = "pipeline-couplings";  // coupling ID to coupling

// Adds a pipeline named `name`; the record as the platform answers it.
const json& NewPipeline(FakeState& s, const json& name) {
  const std::string id = FakeState::NewID();
  const std::string now = FakeState::Now();
  return s.objects[kPipelines][id] = {
             {"created_at", now}, {"id", id}, {"name", name}, {"updated_at", now}};
}

// The stages a coupling may have, compared exactly: "staging" passes and "Staging" is refused.
const char* const kStages[] = {"review", "development", "staging", "production"};

// For well-formed bodies with unacceptable values; a body that is not a JSON object gets
// BadRequest instead.
Reply Invalid(const std::string& message) { return ErrorReply(422, "invalid_params", message); }

// The pipeline with this ID or name, or null.
json* FindPipeline(FakeState& s, const std::string& id_or_name) {
  auto& pipelines = s.objects[kPipelines];
  // The ID is tried before any name, so a pipeline named like another one's ID cannot be reached
  // by that name. The pointer leads into the state and is good until the entry is erased.
  if (auto it = pipelines.find(id_or_name); it != pipelines.end()) return &it->second;
  for (auto& [id, pipeline] : pipelines) {
    if (pipeline["name"] == id_or_name) return &pipeline;
  }
  return nullptr;
}

// Compares exactly and looks at every pipeline, including one that is being renamed, so a rename
// has to rule out its own name first.
bool NameTaken(FakeState& s, const json& name) {
  const auto& pipelines = s.objects[kPipelines];
  return std::any_of(pipelines.begin(), pipelines.end(),
                     [&](const auto& entry) { return entry.second["name"] == name; });
}

// A string member that must be present and not empty.
bool RequiredString(const json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() && !it->get<std::string>().empty();
}

}  // namespace

void RegisterPipelineEndpoints(FakePlatform& platform) {
  platform.Handle("POST", "/pipelines", [](const Call& call, FakeState& s) {
    json body;
    if (!call.ParseBody(body) || !body.is_object()) return BadRequest("Invalid JSON body.");
    if (!RequiredString(body, "name")) return Invalid("Name is required.");
    if (NameTaken(s, body["name"])) return Invalid("Name has already been taken.");
    return JSONReply(201, NewPipeline(s, body["name"]));
  });

  platform.Handle("GET", "/pipelines/{}", [](const Call& call, FakeState& s) {
    json* pipeline = FindPipeline(s, call.args[0]);
    return pipeline ? JSONReply(200, *pipeline) : NotFound("pipeline");
  });

  platform.Handle("PATCH", "/pipelines/{}", [](const Call& call, FakeState& s) {
    json* pipeline = FindPipeline(s, call.args[0]);
    if (!pipeline) return NotFound("pipeline");
    json body;
    if (!call.ParseBody(body) || !body.is_object()) return BadRequest("Invalid JSON body.");
    if (body.contains("name")) {
      if (!RequiredString(body, "name")) return Invalid("Name must not be empty.");
      if (body["name"] != (*pipeline)["name"] && NameTaken(s, body["name"])) {
        return Invalid("Name has already been taken.");
      }
      (*pipeline)["name"] = body["name"];
    }
    (*pipeline)["updated_at"] = FakeState::Now();
    return JSONReply(200, *pipeline);
  });

  platform.Handle("DELETE", "/pipelines/{}", [](const Call& call, FakeState& s) {
    json* pipeline = FindPipeline(s, call.args[0]);
    if (!pipeline) return NotFound("pipeline");
    const json answer = *pipeline;
    std::erase_if(s.objects[kCouplings], [&](const auto& entry) {
      return entry.second["pipeline"]["id"] == answer["id"];
    });
    s.objects[kPipelines].erase(answer["id"].get<std::string>());
    return JSONReply(200, answer);
  });

  platform.Handle("POST", "/pipeline-couplings", [](const Call& call, FakeState& s) {
    json body;
    if (!call.ParseBody(body) || !body.is_object()) return BadRequest("Invalid JSON body.");
    for (const char* key : {"app", "pipeline", "stage"}) {
      if (!RequiredString(body, key)) return Invalid(std::string(key) + " is required.");
    }
    const std::string stage = body["stage"].get<std::string>();
    if (std::find(std::begin(kStages), std::end(kStages), stage) == std::end(kStages)) {
      return Invalid("Stage is not valid.");
    }
    json* app = s.FindApp(body["app"].get<std::string>());
    if (!app) return NotFound("app");
    auto& pipelines = s.objects[kPipelines];
    auto pipeline = pipelines.find(body["pipeline"].get<std::string>());
    if (pipeline == pipelines.end()) return NotFound("pipeline");
    for (const auto& [id, coupling] : s.objects[kCouplings]) {
      if (coupling["app"]["id"] == (*app)["id"]) return Invalid("App is already in a pipeline.");
    }
    const std::string id = FakeState::NewID();
    const std::string now = FakeState::Now();
    json coupling = {
        {"app", {{"id", (*app)["id"]}}},         {"created_at", now}, {"id", id},
        {"pipeline", {{"id", pipeline->first}}}, {"stage", stage},    {"updated_at", now}};
    return JSONReply(201, s.objects[kCouplings][id] = std::move(coupling));
  });

  platform.Handle("GET", "/pipeline-couplings/{}", [](const Call& call, FakeState& s) {
    auto& couplings = s.objects[kCouplings];
    auto it = couplings.find(call.args[0]);
    return it != couplings.end() ? JSONReply(200, it->second) : NotFound("pipeline coupling");
  });

  platform.Handle("DELETE", "/pipeline-couplings/{}", [](const Call& call, FakeState& s) {
    auto& couplings = s.objects[kCouplings];
    auto it = couplings.find(call.args[0]);
    if (it == couplings.end()) return NotFound("pipeline coupling");
    const json answer = it->second;
    couplings.erase(it);
    return JSONReply(200, answer);
  });
}

std::string FakePlatform::CreatePipeline(const std::string& name) {
  std::string id;
  WithState([&](FakeState& s) { id = NewPipeline(s, name)["id"].get<std::string>(); });
  return id;
}

}  // namespace fake
