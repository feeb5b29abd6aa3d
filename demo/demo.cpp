// The demo: plays the host against the real plug-in and a local platform
// emulator, with no account anywhere.
//
//   quorvane-demo [--brief] [--plugin=BINARY] [--emulator=BINARY] [--host=NAME] EXAMPLE_JSON
//   quorvane-demo PLUGIN_BINARY EMULATOR_BINARY EXAMPLE_JSON
//
// The binaries default to the ones of this build. --host=NAME configures the
// plug-in with the emulator's URL under a host name (such as localhost)
// instead of its address, so that the plug-in's name resolution takes part. It starts the emulator,
// starts the plug-in as the host does (cookie, handshake, gRPC), checks its
// health and configures it against the emulator. Then it takes the example's
// resources through their life, in the example's order: each is planned and
// applied (a data source is read), with "${...}" references to earlier ones
// resolved first; a second plan must show no changes; the example's steps
// (a changed configuration, or a change made directly on the platform) are
// planned, applied and planned again; and everything is destroyed in reverse
// order. --brief prints a line per action instead of whole plans and states.
//
// Example files (README, "Examples", has the whole format):
//
//   {"comment": "...", "provider": {...},
//    "resources": [{"type": "stratova_app", "name": "web", "config": {...}},
//                  {"data": "stratova_team", "name": "t", "config": {...}}, ...],
//    "steps": [{"title": "...", "change": "stratova_app.web", "config": {...}},
//              {"title": "...", "outside": {"method": "PATCH", "path": "...", "body": {...}}}]}
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

#include "framework/codec.h"
#include "health.grpc.pb.h"
#include "plan_view.h"
#include "plugin.grpc.pb.h"
#include "qvplugin5.grpc.pb.h"
#include "support/host.h"
#include "support/host_harness.h"

namespace {

using framework::Value;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Parse sets this once, before main starts anything; afterwards it is only read, to choose between
// one line per action and whole plans and states. It changes what is printed and whether the
// health check runs, not which plans and applies are made.
bool brief = false;

void Section(const std::string& title) { std::cout << "\n== " << title << "\n"; }

// Ends the run with exit status 1; a wrong command line exits with 2 instead. Being marked as
// never returning lets functions such as Find end in a call to it without a return statement.
[[noreturn]] void Fail(const std::string& what) {
  std::cerr << "demo failed: " << what << "\n";
  std::exit(1);
}

// Prints only the summary of each diagnostic. Whatever is not marked ERROR is shown as a warning.
void PrintDiagnostics(const google::protobuf::RepeatedPtrField<qvplugin5::Diagnostic>& diags) {
  for (const auto& d : diags) {
    std::cout << (d.severity() == qvplugin5::Diagnostic::ERROR ? "  error: " : "  warning: ")
              << d.summary() << "\n";
  }
}

// Callers print the diagnostics first and then ask this, so warnings are shown and the run goes
// on, while a single error among them stops it.
bool HasError(const google::protobuf::RepeatedPtrField<qvplugin5::Diagnostic>& diags) {
  for (const auto& d : diags) {
    if (d.severity() == qvplugin5::Diagnostic::ERROR) return true;
  }
  return false;
}

// A value of a state as JSON, for references and the emulator's requests.
json ToJson(const Value& v) {
  // Null and unknown both become JSON null and cannot be told apart afterwards. Lookup refuses
  // both for the attribute itself, so only values nested inside a list, map or object get this
  // far.
  if (v.IsNull() || v.IsUnknown()) return nullptr;
  switch (v.type().kind()) {
    case framework::Kind::kString:
      return v.AsString();
    case framework::Kind::kBool:
      return v.AsBool();
    case framework::Kind::kNumber:
      // Whole numbers stay integers, because Splice puts the dumped text into strings: 5 must read
      // "5" in a path or name, whereas a double would be dumped as "5.0".
      return v.AsNumber().IsInt() ? json(v.AsNumber().AsInt()) : json(v.AsNumber().AsDouble());
    case framework::Kind::kList:
    case framework::Kind::kSet: {
      json out = json::array();
      for (const Value& e : v.Elements()) out.push_back(ToJson(e));
      return out;
    }
    case framework::Kind::kMap:
    case framework::Kind::kObject: {
      json out = json::object();
      for (const auto& [k, e] : v.Entries()) out[k] = ToJson(e);
      return out;
    }
    default:
      return v.DebugString();
  }
}

// One resource instance as the host keeps it: its state and private bytes.
class Instance {
 public:
  // The schema pointer is dereferenced unchecked, so the plug-in must announce the type; CreateAll
  // tests that before it builds an instance. The host must outlive the instance, which keeps
  // references to it and to its schema.
  Instance(testsupport::Host& host, std::string type)
      : host_(host), type_(std::move(type)), schema_(*host.ResourceSchema(type_)) {
    // A null state of the resource's type stands for "does not exist yet", so the first plan is a
    // creation. DestroyAll expects the state to be null again at the end.
    state_ = Value::Null(schema_.type);
  }

  // What a plan hands on to Apply, plus the names of the attributes that force a replacement. An
  // empty replaced_by means the change can be made in place.
  struct Plan {
    Value planned;
    std::string planned_private;
    std::vector<std::string> replaced_by;
  };

  // Asks the plug-in what it would do to get from the stored state to the given config. The stored
  // state and private bytes are sent but not changed, so planning can be repeated freely. A null
  // config asks for the plan of a destroy.
  Plan PlanFor(const Value& config) {
    qvplugin5::PlanResourceChange::Request req;
    req.set_type_name(type_);
    req.mutable_prior_state()->set_msgpack(framework::EncodeMsgpack(state_));
    const Value proposed = testsupport::ProposedNewState(schema_.block, state_, config);
    req.mutable_proposed_new_state()->set_msgpack(framework::EncodeMsgpack(proposed));
    req.mutable_config()->set_msgpack(framework::EncodeMsgpack(config));
    req.set_prior_private(private_);
    qvplugin5::PlanResourceChange::Response resp;
    Call("PlanResourceChange",
         host_.stub().PlanResourceChange(testsupport::Host::Context().get(), req, &resp));
    PrintDiagnostics(resp.diagnostics());
    if (HasError(resp.diagnostics())) Fail("the plan of " + type_ + " failed");
    Plan plan{Decode(resp.planned_state().msgpack()), resp.planned_private(), {}};
    for (const auto& path : resp.requires_replace()) {
      // Only the first step of each path counts, so a path deep inside an attribute is reported
      // under the top-level name, and two paths under one attribute list it twice. Paths starting
      // at "id" are left out of the reasons for a replacement.
      if (path.steps_size() > 0 && path.steps(0).attribute_name() != "id") {
        plan.replaced_by.push_back(path.steps(0).attribute_name());
      }
    }
    return plan;
  }

  // Compares the whole planned value with the state held now, so it has meaning only until the
  // next Refresh or Apply replaces that state.
  bool Unchanged(const Plan& plan) const { return plan.planned == state_; }

  // Carries out a plan made by PlanFor on this same instance with the same config. The prior state
  // sent is the one stored now, so no Refresh or other Apply may come between the plan and this
  // call. Afterwards the stored state is what the plug-in returned, not what was planned.
  void Apply(const Plan& plan, const Value& config) {
    qvplugin5::ApplyResourceChange::Request req;
    req.set_type_name(type_);
    req.mutable_prior_state()->set_msgpack(framework::EncodeMsgpack(state_));
    req.mutable_planned_state()->set_msgpack(framework::EncodeMsgpack(plan.planned));
    req.mutable_config()->set_msgpack(framework::EncodeMsgpack(config));
    req.set_planned_private(plan.planned_private);
    qvplugin5::ApplyResourceChange::Response resp;
    Call("ApplyResourceChange",
         host_.stub().ApplyResourceChange(testsupport::Host::Context().get(), req, &resp));
    PrintDiagnostics(resp.diagnostics());
    state_ = Decode(resp.new_state().msgpack());
    private_ = resp.private_();
    if (HasError(resp.diagnostics())) Fail("the apply of " + type_ + " failed");
  }

  // Replaces the stored state and private bytes with what the plug-in reads now. Without this
  // before a plan, a change made directly on the platform would not be in the prior state and the
  // plan could not be based on it.
  void Refresh() {
    qvplugin5::ReadResource::Request req;
    req.set_type_name(type_);
    req.mutable_current_state()->set_msgpack(framework::EncodeMsgpack(state_));
    req.set_private_(private_);
    qvplugin5::ReadResource::Response resp;
    Call("ReadResource", host_.stub().ReadResource(testsupport::Host::Context().get(), req, &resp));
    PrintDiagnostics(resp.diagnostics());
    if (HasError(resp.diagnostics())) Fail("the refresh of " + type_ + " failed");
    state_ = Decode(resp.new_state().msgpack());
    private_ = resp.private_();
  }

  const Value& state() const { return state_; }
  const testsupport::HostSchema& schema() const { return schema_; }

 private:
  // Looks only at the status of the gRPC call, which has already finished when it is passed in.
  // Errors the plug-in reports itself come as diagnostics in a response whose status is OK, hence
  // the separate HasError checks.
  static void Call(const char* what, const grpc::Status& status) {
    if (!status.ok()) Fail(std::string(what) + ": " + status.error_message());
  }
  Value Decode(const std::string& bytes) const {
    auto v = framework::DecodeMsgpack(bytes, schema_.type);
    if (!v.ok()) Fail("undecodable state: " + v.error().message());
    return *v;
  }

  testsupport::Host& host_;
  std::string type_;
  // Initialised from host_ and type_, so it must stay declared after both: members are initialised
  // in the order of declaration, and the constructor has already moved its type argument into
  // type_.
  const testsupport::HostSchema& schema_;
  Value state_;
  std::string private_;
};

// One entry of the example's list: a resource, or a data source read once.
struct Entry {
  bool is_data = false;
  std::string type;
  std::string name;
  json config;                         // as written, references unresolved
  // Null until CreateAll reaches the entry, and always null for a data source. Holding it by
  // pointer lets entries move into the vector although Instance has reference members.
  std::unique_ptr<Instance> instance;  // resources
  Value data_state;                    // data sources, once read

  // The key that Find compares and that references start with: "stratova_app.web" for a resource,
  // "data.stratova_team.t" for a data source.
  std::string Label() const { return (is_data ? "data." : "") + type + "." + name; }
  // Null until the entry is applied (or read).
  const Value& State() const {
    // State returns a reference, so the null value for a resource without an instance has to live
    // on after the call; a local or temporary would dangle.
    static const Value kNone;
    return is_data ? data_state : instance ? instance->state() : kNone;
  }
};

// The example being played: its entries, and the resolution of references.
class Example {
 public:
  Example(const json& example, std::string example_dir) : dir_(std::move(example_dir)) {
    if (!example.contains("resources") || !example["resources"].is_array()) {
      Fail("the example has no \"resources\" list");
    }
    for (const json& item : example["resources"]) {
      Entry e;
      // The presence of "data" decides, so an item with both "data" and "type" is a data source
      // and its "type" is ignored. A missing type or name becomes an empty string and is refused
      // below.
      e.is_data = item.contains("data");
      e.type = item.value(e.is_data ? "data" : "type", "");
      e.name = item.value("name", "");
      e.config = item.value("config", json::object());
      if (e.type.empty() || e.name.empty()) Fail("an entry without a type or a name");
      entries_.push_back(std::move(e));
    }
  }

  std::vector<Entry>& entries() { return entries_; }

  // Returns the first entry with that label, so of two entries with the same label the later one
  // cannot be reached by a reference or a step. The returned reference stays valid because the
  // list does not grow after the constructor.
  Entry& Find(const std::string& label) {
    for (Entry& e : entries_) {
      if (e.Label() == label) return e;
    }
    Fail("the example has no " + label);
  }

  // `value` with every "${...}" replaced: "${example_dir}", or
  // "${TYPE.NAME.ATTRIBUTE}" / "${data.TYPE.NAME.ATTRIBUTE}" of an entry
  // applied (or read) before. A string that is one reference takes the
  // attribute's value whatever its type; within a longer text the value's
  // text is spliced in (JSON text for a list or map).
  json Resolve(const json& value) {
    if (value.is_object()) {
      json out = json::object();
      // Only values are resolved; a "${...}" in a key is copied as it stands.
      for (const auto& [k, v] : value.items()) out[k] = Resolve(v);
      return out;
    }
    if (value.is_array()) {
      json out = json::array();
      for (const json& v : value) out.push_back(Resolve(v));
      return out;
    }
    if (!value.is_string()) return value;
    const std::string text = value.get<std::string>();
    // The first closing brace must also be the last character. "${stratova_app.web.id}" passes and
    // keeps the attribute's type, while "${a.b.c}-${d.e.f}" closes earlier and goes to Splice,
    // which always gives a string.
    if (text.starts_with("${") && text.find('}') == text.size() - 1) {
      return Lookup(text.substr(2, text.size() - 3));
    }
    return Splice(text);
  }

 private:
  // `text` with each reference replaced by its value's text; a value is never
  // read as a reference itself.
  std::string Splice(const std::string& text) {
    // Scans the original text and never the output. For "a-${t.n.x}-b" with x being 7, open is 2
    // and close is 9, so Lookup gets the five characters "t.n.x"; "a-7" is appended, pos becomes
    // 10, and the remaining "-b" completes "a-7-b".
    std::string out;
    size_t pos = 0;
    for (;;) {
      const size_t open = text.find("${", pos);
      if (open == std::string::npos) return out + text.substr(pos);
      const size_t close = text.find('}', open);
      if (close == std::string::npos) Fail("unclosed reference in " + text);
      const json target = Lookup(text.substr(open + 2, close - open - 2));
      out += text.substr(pos, open - pos) +
             (target.is_string() ? target.get<std::string>() : target.dump());
      pos = close + 1;
    }
  }

  json Lookup(const std::string& reference) {
    if (reference == "example_dir") return dir_;
    // The last dot separates the attribute from the label, so "data.stratova_team.t.id" splits
    // into "data.stratova_team.t" and "id" whether or not the label has the "data." prefix. It
    // follows that only top-level attributes can be referred to.
    const size_t dot = reference.rfind('.');
    if (dot == std::string::npos) Fail("a reference must name an attribute: ${" + reference + "}");
    const Entry& entry = Find(reference.substr(0, dot));
    // Catches a reference to an entry later in the list, or to the entry itself, since neither has
    // a state yet. It has to come before the attribute is taken from that state.
    if (entry.State().IsNull()) Fail("${" + reference + "} refers to an entry not yet applied");
    const Value v = entry.State().GetAttr(reference.substr(dot + 1));
    if (!v.IsKnown() || v.IsNull()) Fail("${" + reference + "} has no value");
    return ToJson(v);
  }

  std::string dir_;
  std::vector<Entry> entries_;
};

// A file that cannot be opened ends the run here. An empty file gives an empty string, which the
// JSON parser in main then rejects.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) Fail("cannot read " + path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Only reports: a service that is not serving, or a call that fails, is printed and the demo goes
// on. The empty service name asks about the server as a whole. Each call needs a fresh context, as
// a gRPC client context cannot be used twice.
void CheckHealth(const std::shared_ptr<grpc::Channel>& channel) {
  auto health = grpc::health::v1::Health::NewStub(channel);
  for (const char* service : {"", "plugin"}) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + 10s);
    grpc::health::v1::HealthCheckRequest request;
    request.set_service(service);
    grpc::health::v1::HealthCheckResponse response;
    grpc::Status status = health->Check(&ctx, request, &response);
    std::cout << "service \"" << service << "\": "
              << (status.ok()
                      ? grpc::health::v1::HealthCheckResponse::ServingStatus_Name(response.status())
                      : "error: " + status.error_message())
              << "\n";
  }
}

void ListTypes(const qvplugin5::GetProviderSchema::Response& schema) {
  // Protocol maps have no order; sort for a stable listing.
  std::map<std::string, int64_t> resources, data_sources;
  for (const auto& [name, s] : schema.resource_schemas()) resources[name] = s.version();
  for (const auto& [name, s] : schema.data_source_schemas()) data_sources[name] = s.version();
  std::cout << resources.size() << " resource types and " << data_sources.size()
            << " data sources announced\n";
  if (brief) return;
  std::cout << "resource types:";
  for (const auto& [name, version] : resources) std::cout << " " << name;
  std::cout << "\ndata sources:";
  for (const auto& [name, version] : data_sources) std::cout << " " << name;
  std::cout << "\n";
}

// The identity of an applied entry in one line: its ID, the attribute that
// names it, and the config vars an app holds.
std::string Brief(const Entry& e) {
  std::string out = e.Label();
  const Value& state = e.State();
  // The order is a preference: the first attribute holding a known, non-null string is shown and
  // the rest are skipped, so something with both a name and a stage is shown by its name.
  for (const char* attribute : {"name", "hostname", "email", "stage", "type"}) {
    const Value v = state.GetAttr(attribute);
    if (v.IsKnown() && !v.IsNull() && v.type() == framework::Type::String()) {
      out += " \"" + v.AsString() + "\"";
      break;
    }
  }
  // The ID is read without a check, so the entry must have been applied or read, and not yet
  // destroyed.
  out += " (id " + state.GetAttr("id").AsString() + ")";
  const Value vars = state.GetAttr("config_vars");
  if (vars.IsKnown() && !vars.IsNull() && vars.type().kind() == framework::Kind::kMap &&
      vars.Length() > 0) {
    std::string names;
    // Only the names of the config vars go into the line, never their values, which may be secret.
    // Vars A and B give "with config vars A, B".
    for (const auto& [name, value] : vars.Entries()) names += (names.empty() ? "" : ", ") + name;
    out += " with config vars " + names;
  }
  return out;
}

// Takes the example's entries through their life on one host. CreateAll must run first, because
// the other public methods use the instances it makes. The host and the example are held by
// reference and must outlive the player.
class Player {
 public:
  Player(testsupport::Host& host, Example& example, std::string platform_url)
      : host_(host), example_(example), platform_(std::move(platform_url)) {}

  // Goes through the list in the order written, applying each entry before the next is planned.
  // That order is what lets a later entry's references find a value, so an entry must stand after
  // those it refers to.
  void CreateAll() {
    for (Entry& e : example_.entries()) {
      if (e.is_data) {
        Read(e);
        continue;
      }
      if (host_.ResourceSchema(e.type) == nullptr) Fail("the plug-in announces no type " + e.type);
      // The instance has to exist before ConfigOf is called, which takes the schema from it.
      e.instance = std::make_unique<Instance>(host_, e.type);
      const Value config = ConfigOf(e);
      Instance::Plan plan = e.instance->PlanFor(config);
      if (!brief) {
        std::cout << e.Label() << " will be created:\n"
                  << demo::RenderPlan(e.instance->schema().block, e.instance->state(), plan.planned,
                                      plan.replaced_by);
      }
      e.instance->Apply(plan, config);
      if (brief) {
        std::cout << "created " << Brief(e) << "\n";
      } else {
        std::cout << e.Label() << " created; its state:\n"
                  << demo::RenderState(e.instance->schema().block, e.instance->state());
      }
    }
  }

  // Refreshes every resource and plans it again; a plan with changes fails
  // the run: what was applied must match the configuration.
  void ExpectNoChanges() {
    for (Entry& e : example_.entries()) {
      if (e.is_data) continue;
      // Refresh comes before the config is resolved and planned, so the plan is compared with what
      // the platform holds now, and later entries resolve their references against the refreshed
      // states of earlier ones. Data sources keep what they read the first time.
      e.instance->Refresh();
      const Value config = ConfigOf(e);
      Instance::Plan plan = e.instance->PlanFor(config);
      if (!e.instance->Unchanged(plan)) {
        std::cout << e.Label() << " plans changes after its apply:\n"
                  << demo::RenderPlan(e.instance->schema().block, e.instance->state(), plan.planned,
                                      plan.replaced_by);
        Fail(e.Label() + " is not stable: the plan after the apply shows changes");
      }
    }
    std::cout << "No changes. The platform matches the configuration.\n";
  }

  void RunStep(const json& step) {
    Section(step.value("title", "A step"));
    if (step.contains("change")) {
      Entry& e = example_.Find(step["change"].get<std::string>());
      // A JSON merge patch: keys not mentioned stay, and null removes a key. {"a": 1, "b": 2}
      // patched with {"b": null, "c": 3} becomes {"a": 1, "c": 3}. The entry keeps the result, so
      // later steps build on it, and references in it are resolved afresh at each plan.
      e.config.merge_patch(step.value("config", json::object()));
    }
    // Has to happen before the loop below, whose Refresh is what notices the change.
    if (step.contains("outside")) ChangeOnPlatform(step["outside"]);
    // Every resource is planned, not just the one the step names, because a change to one entry
    // can alter the values that later entries refer to. Those without changes are passed over
    // silently.
    for (Entry& e : example_.entries()) {
      if (e.is_data) continue;
      e.instance->Refresh();
      const Value config = ConfigOf(e);
      Instance::Plan plan = e.instance->PlanFor(config);
      if (e.instance->Unchanged(plan)) continue;
      const bool replace = !plan.replaced_by.empty();
      const std::string rendered = demo::RenderPlan(e.instance->schema().block, e.instance->state(),
                                                    plan.planned, plan.replaced_by);
      std::cout << e.Label() << (replace ? " will be replaced" : " will be updated in place")
                << ":\n"
                << rendered;
      e.instance->Apply(plan, config);
      std::cout << (brief ? "applied " + Brief(e) + "\n" : "applied\n");
    }
    ExpectNoChanges();
  }

  void DestroyAll() {
    auto& entries = example_.entries();
    // Backwards, because later entries may refer to earlier ones and so depend on them still being
    // there.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (it->is_data) continue;
      // Taken before the apply, since afterwards the state is null and has no ID or name left to
      // print.
      const std::string identity = Brief(*it);
      const Value null_config = Value::Null(it->instance->schema().type);
      Instance::Plan plan = it->instance->PlanFor(null_config);
      it->instance->Apply(plan, null_config);
      if (!it->instance->state().IsNull()) Fail(it->Label() + " is still in state after destroy");
      std::cout << "destroyed " << identity << "\n";
    }
  }

 private:
  // Resolves the references, then turns the JSON into a value typed by the resource's schema. It
  // is called anew for each plan, so the result follows the current states of the entries referred
  // to. It works for resources only, as the schema comes from the instance.
  Value ConfigOf(const Entry& e) {
    const json resolved = example_.Resolve(e.config);
    auto config = testsupport::ConfigValue(e.instance->schema().block, resolved.dump());
    if (!config.ok()) Fail(e.Label() + " does not fit the schema: " + config.error().message());
    return *config;
  }

  void Read(Entry& e) {
    if (host_.DataSourceSchema(e.type) == nullptr) {
      Fail("the plug-in announces no data source " + e.type);
    }
    // The read may report the platform's form of a configured value (a name
    // for an identifier), so no configured attribute is held to its text.
    std::set<std::string> normalised;
    const json resolved = example_.Resolve(e.config);
    for (const auto& [k, v] : resolved.items()) normalised.insert(k);
    // The result is written into the entry's own data_state, and from then on later entries can
    // refer to it.
    auto read = host_.ReadDataSource(e.type, resolved.dump(), &e.data_state, "", normalised);
    if (!read) Fail(e.Label() + ": " + std::string(read.message()));
    const auto* schema = host_.DataSourceSchema(e.type);
    if (brief) {
      std::cout << "read " << Brief(e) << "\n";
    } else {
      std::cout << e.Label() << " read:\n" << demo::RenderState(schema->block, e.data_state);
    }
  }

  // A request to the emulator as someone outside the host would make it.
  void ChangeOnPlatform(const json& request) {
    const std::string method = request.value("method", "PATCH");
    // References are resolved so that a path can carry an ID the platform gave out at creation.
    // The result must be a string, which holds whenever there is other text around the reference,
    // even if the ID is a number.
    const std::string path = example_.Resolve(request.value("path", "")).get<std::string>();
    const std::string body = example_.Resolve(request.value("body", json::object())).dump();
    httplib::Client platform(platform_);
    // A method other than POST, PUT or DELETE is sent as PATCH, which is also the default. DELETE
    // goes out without the body.
    httplib::Result result = method == "POST"     ? platform.Post(path, body, "application/json")
                             : method == "PUT"    ? platform.Put(path, body, "application/json")
                             : method == "DELETE" ? platform.Delete(path)
                                                  : platform.Patch(path, body, "application/json");
    // No response at all counts as a refusal, as does any status from 300 up; going on would test
    // the plug-in against a change that was not made.
    if (!result || result->status >= 300) Fail("the emulator refused " + method + " " + path);
    std::cout << method << " " << path << " " << body << " directly on the platform\n";
  }

  testsupport::Host& host_;
  Example& example_;
  std::string platform_;
};

struct Arguments {
  std::string plugin;  // empty: the build's own
  std::string emulator = QV_DEMO_EMULATOR_BINARY;
  std::string host;  // empty: the emulator's address
  std::string example;
};

Arguments Parse(int argc, char** argv) {
  Arguments args;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--brief") {
      brief = true;
    } else if (arg.rfind("--plugin=", 0) == 0) {
      args.plugin = arg.substr(9);
    } else if (arg.rfind("--emulator=", 0) == 0) {
      args.emulator = arg.substr(11);
    } else if (arg.rfind("--host=", 0) == 0) {
      args.host = arg.substr(7);
    } else {
      positional.emplace_back(arg);
    }
  }
  if (positional.size() == 3) {
    args.plugin = positional[0];
    args.emulator = positional[1];
    args.example = positional[2];
  } else if (positional.size() == 1) {
    args.example = positional[0];
  } else {
    std::cerr << "usage: " << argv[0]
              << " [--brief] [--plugin=BINARY] [--emulator=BINARY] [--host=NAME] EXAMPLE_JSON\n"
              << "       " << argv[0] << " PLUGIN_BINARY EMULATOR_BINARY EXAMPLE_JSON\n";
    std::exit(2);
  }
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments args = Parse(argc, argv);
  json example;
  try {
    example = json::parse(ReadFile(args.example));
  } catch (const std::exception& e) {
    Fail(args.example + ": " + e.what());
  }
  std::string dir = args.example.substr(0, args.example.find_last_of('/') + 1);
  dir = dir.empty() ? "." : dir.substr(0, dir.size() - 1);
  Example plan(example, std::filesystem::absolute(dir).lexically_normal().string());
  if (example.contains("comment")) std::cout << example["comment"].get<std::string>() << "\n";

  Section("Starting the Stratova platform emulator");
  testsupport::PluginOptions emulator_options;  // the harness starts any child process
  emulator_options.binary = args.emulator;
  emulator_options.with_cookie = false;
  emulator_options.protocol_versions = std::nullopt;
  auto emulator = testsupport::PluginProcess::Start(emulator_options);
  auto url_line = emulator->HandshakeLine();
  if (!url_line) Fail("the emulator did not start: " + emulator->Stderr());
  const std::string url = url_line->substr(0, url_line->size() - 1);
  std::cout << "platform API at " << url << "\n";

  Section("Starting the plug-in as the host does");
  testsupport::PluginOptions plugin_options;
  plugin_options.binary = args.plugin;
  auto plugin = testsupport::PluginProcess::Start(plugin_options);
  auto line = plugin->HandshakeLine();
  if (!line) Fail("the plug-in sent no handshake; its standard error:\n" + plugin->Stderr());
  std::cout << "handshake: " << *line;
  auto channel = plugin->Connect();
  if (!brief) CheckHealth(channel);

  Section("Schema and configuration");
  testsupport::Host host(channel);
  json provider_config = example.value("provider", json::object());
  // http://127.0.0.1:PORT, with the name in place of the address.
  const std::string plugin_url =
      args.host.empty() ? url
                        : url.substr(0, url.find("://") + 3) + args.host + url.substr(url.rfind(':'));
  provider_config["url"] = plugin_url;
  auto configured = host.Configure(provider_config.dump());
  if (!configured) Fail(configured.message());
  ListTypes(host.schema_response());
  std::cout << "configured against " << plugin_url << " (the API key stays out of every line)\n";

  Player player(host, plan, url);
  Section("Plan and apply, in order");
  player.CreateAll();

  Section("Plan again");
  player.ExpectNoChanges();

  for (const json& step : example.value("steps", json::array())) player.RunStep(step);

  Section("Destroy, in reverse order");
  player.DestroyAll();

  Section("Shutdown");
  auto controller = plugin::GRPCController::NewStub(channel);
  grpc::ClientContext shutdown_ctx;
  shutdown_ctx.set_deadline(std::chrono::system_clock::now() + 10s);
  plugin::Empty empty;
  controller->Shutdown(&shutdown_ctx, empty, &empty);
  auto exit_status = plugin->WaitForExit(10s);
  emulator->CloseStdin();
  emulator->WaitForExit(10s);
  std::cout << "plug-in exited with status " << (exit_status ? std::to_string(*exit_status) : "?")
            << "\n";
  return exit_status == 0 ? 0 : 1;
}
