#include "plugin/legacy/plugin_service.h"

#include <fmt/format.h>

#include <charconv>
#include <set>
#include <utility>

#include "base/bounded_json.h"
#include "framework/codec.h"
#include "framework/diagnostics.h"

namespace plugin::legacy {
namespace {

using nlohmann::json;
using Flatmap = std::map<std::string, std::string>;

constexpr const char* kSchemaVersion = "schema_version";

std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// ---- framework to JSON ----

json ToJson(const framework::AttributePath& path) {
  json steps = json::array();
  for (const framework::PathStep& step : path) {
    switch (step.kind) {
      case framework::PathStep::Kind::kAttributeName:
        steps.push_back({{"name", step.name}});
        break;
      case framework::PathStep::Kind::kElementKeyString:
        steps.push_back({{"key", step.name}});
        break;
      case framework::PathStep::Kind::kElementKeyInt:
        steps.push_back({{"index", step.index}});
        break;
    }
  }
  return steps;
}

json ToJson(const framework::Diagnostics& in) {
  json out = json::array();
  for (const framework::Diagnostic& d : in) {
    json j = {{"severity", d.severity == framework::Severity::kWarning ? "warning" : "error"},
              {"summary", d.summary},
              {"detail", d.detail}};
    if (d.attribute) j["attribute"] = ToJson(*d.attribute);
    out.push_back(std::move(j));
  }
  return out;
}

json ToJson(const framework::BlockDecl& in) {
  json attributes = json::array();
  for (const framework::AttributeDecl& a : in.attributes) {
    auto type = base::ParseBoundedJSON(a.type_json, "type");
    attributes.push_back({{"name", a.name},
                          {"type", type.ok() ? *type : json(a.type_json)},
                          {"description", a.description},
                          {"required", a.required},
                          {"optional", a.optional},
                          {"computed", a.computed},
                          {"sensitive", a.sensitive}});
  }
  json blocks = json::array();
  for (const framework::NestedBlockDecl& b : in.block_types) {
    blocks.push_back(
        {{"type_name", b.type_name},
         {"nesting", b.nesting == framework::NestedBlockDecl::Nesting::kSet ? "set" : "list"},
         {"min_items", b.min_items},
         {"max_items", b.max_items},
         {"block", ToJson(b.block)}});
  }
  return {{"attributes", std::move(attributes)}, {"block_types", std::move(blocks)}};
}

json ToJson(const framework::SchemaDecl& in) {
  return {{"version", in.version}, {"block", ToJson(in.block)}};
}

json Diagnosed(json result, const framework::Diagnostics& diagnostics) {
  result["diagnostics"] = ToJson(diagnostics);
  return result;
}

json Failed(json result, const base::Error& error) {
  return Diagnosed(std::move(result), {framework::ErrorDiagnostic(error)});
}

// ---- arguments ----

// A malformed argument is the call's error rather than a diagnostic: the host
// sent something the operation does not take.
struct BadArgument {
  std::string message;
};

const json& Member(const json& arg, const char* name) {
  static const json kNull = nullptr;
  if (!arg.is_object()) throw BadArgument{"the argument must be an object"};
  auto it = arg.find(name);
  return it == arg.end() ? kNull : *it;
}

std::string Text(const json& arg, const char* name) {
  const json& j = Member(arg, name);
  if (!j.is_string()) throw BadArgument{fmt::format("\"{}\" must be a text", name)};
  return j.get<std::string>();
}

// The state's private data ("meta") as the framework's private bytes.
std::string PrivateOf(const json& state) {
  if (!state.is_object()) return "";
  auto it = state.find("meta");
  if (it == state.end() || it->is_null()) return "";
  if (!it->is_object()) throw BadArgument{"a state's \"meta\" must be an object"};
  return Dump(*it);
}

json MetaOf(const std::string& private_data) {
  if (private_data.empty()) return json::object();
  auto j = base::ParseBoundedJSON(private_data, "private data");
  return j.ok() && j->is_object() ? *j : json::object();
}

Flatmap FlatOf(const json& j, const char* what) {
  Flatmap out;
  if (j.is_null()) return out;
  if (!j.is_object()) throw BadArgument{fmt::format("\"{}\" must be an object of texts", what)};
  for (const auto& [k, v] : j.items()) {
    if (!v.is_string()) throw BadArgument{fmt::format("\"{}\" must be an object of texts", what)};
    out.emplace(k, v.get<std::string>());
  }
  return out;
}

json StateJson(const framework::Value& value, const framework::Schema& schema,
               const std::string& private_data) {
  if (!value.IsKnown()) return nullptr;
  const std::string id = value.GetAttr("id").AsString();
  if (id.empty()) return nullptr;
  Flatmap flat = framework::FlatmapFromValue(value, schema);
  return {{"id", id}, {"attributes", flat}, {"meta", MetaOf(private_data)}};
}

// Keys at or below one of the paths (each cut back to an attribute name).
bool Below(const std::string& key, const std::vector<std::string>& prefixes) {
  for (const auto& p : prefixes) {
    if (key == p || (key.size() > p.size() && key.starts_with(p) && key[p.size()] == '.')) {
      return true;
    }
  }
  return false;
}

std::string FlatKey(const framework::AttributePath& path) {
  std::string key;
  for (const framework::PathStep& step : path) {
    if (!key.empty()) key += '.';
    key += step.kind == framework::PathStep::Kind::kElementKeyInt ? std::to_string(step.index)
                                                                   : step.name;
  }
  return key;
}

// The per-key difference between two flat maps.
json DiffAttributes(const Flatmap& old_flat, const Flatmap& new_flat,
                    const std::vector<std::string>& forcing) {
  json attrs = json::object();
  std::set<std::string> keys;
  for (const auto& [k, v] : old_flat) keys.insert(k);
  for (const auto& [k, v] : new_flat) keys.insert(k);
  for (const std::string& k : keys) {
    auto o = old_flat.find(k);
    auto n = new_flat.find(k);
    if (o != old_flat.end() && n != new_flat.end() && o->second == n->second) continue;
    json a = {{"old", o == old_flat.end() ? "" : o->second},
              {"new", n == new_flat.end() ? "" : n->second},
              {"new_computed", false},
              {"new_removed", n == new_flat.end()},
              {"requires_new", Below(k, forcing)}};
    if (n != new_flat.end() && n->second == framework::kFlatmapUnknown) {
      a["new"] = "";
      a["new_computed"] = true;
    }
    attrs[k] = std::move(a);
  }
  return attrs;
}

// The flat map a diff leads to from `flat`.
void ApplyDiffTo(const json& attributes, Flatmap& flat) {
  if (attributes.is_null()) return;
  if (!attributes.is_object()) throw BadArgument{"a diff's \"attributes\" must be an object"};
  for (const auto& [k, a] : attributes.items()) {
    if (!a.is_object()) throw BadArgument{"each attribute of a diff must be an object"};
    if (a.value("new_removed", false)) {
      flat.erase(k);
    } else if (a.value("new_computed", false)) {
      flat[k] = std::string(framework::kFlatmapUnknown);
    } else {
      const json& n = Member(a, "new");
      if (!n.is_string()) throw BadArgument{"a diff attribute's \"new\" must be a text"};
      flat[k] = n.get<std::string>();
    }
  }
}

}  // namespace

PluginService::PluginService(std::shared_ptr<const framework::Provider> provider)
    : provider_(provider ? std::move(provider) : std::make_shared<const framework::Provider>()),
      server_(provider_) {
  auto info = [](const framework::Schema& s) {
    auto schema = std::make_shared<const framework::Schema>(framework::WithIdAttribute(s));
    framework::Type type = schema->ImpliedType();
    return TypeInfo{std::move(schema), std::move(type)};
  };
  for (const auto& [name, r] : provider_->resources.items()) resources_.emplace(name, info(r.schema));
  for (const auto& [name, d] : provider_->data_sources.items()) {
    data_sources_.emplace(name, info(d.schema));
  }
}

const PluginService::TypeInfo* PluginService::Resource(const std::string& name) const {
  auto it = resources_.find(name);
  return it == resources_.end() ? nullptr : &it->second;
}

base::Result<const PluginService::TypeInfo*> PluginService::KnownResource(
    const std::string& name) const {
  const TypeInfo* t = Resource(name);
  if (t == nullptr) return base::Error::New(fmt::format("unknown resource type: {}", name));
  return t;
}

const PluginService::TypeInfo* PluginService::DataSource(const std::string& name) const {
  auto it = data_sources_.find(name);
  return it == data_sources_.end() ? nullptr : &it->second;
}

Answer PluginService::Call(const std::string& operation, const json& arg) {
  Answer a;
  try {
    if (operation == "Stop") {
      a.result = server_.Stop();
    } else if (operation == "GetSchema") {
      a.result = GetSchema();
    } else if (operation == "Input") {
      // The plug-in asks the user nothing: the configuration comes back as given.
      a.result = {{"config", Member(arg, "config")}};
    } else if (operation == "Validate") {
      a.result = Validate(arg);
    } else if (operation == "ValidateResource") {
      a.result = ValidateResource(arg, /*data_source=*/false);
    } else if (operation == "ValidateDataSource") {
      a.result = ValidateResource(arg, /*data_source=*/true);
    } else if (operation == "Configure") {
      a.result = Configure(arg);
    } else if (operation == "Diff") {
      a.result = Diff(arg);
    } else if (operation == "Apply") {
      a.result = Apply(arg);
    } else if (operation == "Refresh") {
      a.result = Refresh(arg);
    } else if (operation == "ImportState") {
      a.result = ImportState(arg);
    } else if (operation == "Resources") {
      a.result = Resources();
    } else if (operation == "DataSources") {
      a.result = DataSources();
    } else if (operation == "ReadDataDiff") {
      a.result = ReadDataDiff(arg);
    } else if (operation == "ReadDataApply") {
      a.result = ReadDataApply(arg);
    } else {
      a.error = fmt::format("rpc: can't find method Plugin.{}", operation);
    }
  } catch (const BadArgument& bad) {
    a.result = nullptr;
    a.error = fmt::format("Plugin.{}: {}", operation, bad.message);
  }
  return a;
}

json PluginService::GetSchema() {
  framework::GetSchemaResponse s = server_.GetSchema();
  json resources = json::object();
  for (const auto& [name, schema] : s.resource_schemas) resources[name] = ToJson(schema);
  json data_sources = json::object();
  for (const auto& [name, schema] : s.data_source_schemas) data_sources[name] = ToJson(schema);
  return Diagnosed({{"provider", ToJson(s.provider)},
                    {"resource_schemas", std::move(resources)},
                    {"data_source_schemas", std::move(data_sources)}},
                   s.diagnostics);
}

namespace {

// A configuration argument as the framework's bytes of a value of `type`.
base::Result<std::string> ConfigBytes(const json& config, const framework::Type& type) {
  if (config.is_null()) return framework::EncodeMsgpack(framework::Value::Null(type));
  if (!config.is_object()) throw BadArgument{"\"config\" must be an object"};
  auto v = framework::DecodeJsonConfig(Dump(config), type);
  if (!v.ok()) return v.error();
  return framework::EncodeMsgpack(*v);
}

}  // namespace

namespace {

bool HasError(const framework::Diagnostics& diagnostics) {
  for (const auto& d : diagnostics) {
    if (d.severity == framework::Severity::kError) return true;
  }
  return false;
}

}  // namespace

// Validate and Configure refuse the same configurations: Validate runs the
// schema's rules and then, when they pass, the configure function without
// keeping its record; Configure runs the same rules before configuring.
json PluginService::Validate(const json& arg) {
  auto config = ConfigBytes(Member(arg, "config"), provider_->schema.ImpliedType());
  if (!config.ok()) return Failed(json::object(), config.error());
  framework::Diagnostics diagnostics = server_.PrepareProviderConfig(*config).diagnostics;
  if (!HasError(diagnostics)) {
    for (auto& d : server_.TryConfigure(*config)) diagnostics.push_back(std::move(d));
  }
  return Diagnosed(json::object(), diagnostics);
}

json PluginService::ValidateResource(const json& arg, bool data_source) {
  const std::string type_name = Text(arg, "type");
  const TypeInfo* t = data_source ? DataSource(type_name) : Resource(type_name);
  if (t == nullptr) {
    return Failed(json::object(),
                  base::Error::New((data_source ? "unknown data source: "
                                                : "unknown resource type: ") + type_name));
  }
  auto config = ConfigBytes(Member(arg, "config"), t->type);
  if (!config.ok()) return Failed(json::object(), config.error());
  return Diagnosed(json::object(), data_source
                                       ? server_.ValidateDataSourceConfig(type_name, *config)
                                       : server_.ValidateResourceTypeConfig(type_name, *config));
}

json PluginService::Configure(const json& arg) {
  auto config = ConfigBytes(Member(arg, "config"), provider_->schema.ImpliedType());
  if (!config.ok()) return Failed(json::object(), config.error());
  framework::Diagnostics invalid = server_.PrepareProviderConfig(*config).diagnostics;
  if (HasError(invalid)) return Diagnosed(json::object(), invalid);
  const json& version = Member(arg, "host_version");
  return Diagnosed(json::object(),
                   server_.Configure(version.is_string() ? version.get<std::string>() : "",
                                     *config));
}

namespace {

struct Prior {
  std::string bytes;  // empty: no state
  std::string private_data;
  framework::Value value;
};

// The state argument upgraded as the gRPC side's UpgradeResourceState does
// for flat states: migrated from the schema version its meta records.
base::Result<Prior> ReadPrior(framework::Server& server, const std::string& type_name,
                                     const framework::Type& type, const json& state) {
  Prior p;
  p.value = framework::Value::Null(type);
  if (state.is_null()) return p;
  if (!state.is_object()) throw BadArgument{"a state must be an object or null"};
  p.private_data = PrivateOf(state);
  framework::UpgradeResourceStateRequest req;
  req.type_name = type_name;
  req.raw_state.flatmap = FlatOf(Member(state, "attributes"), "attributes");
  req.raw_state.flatmap.insert_or_assign("id", Text(state, "id"));
  const json meta = MetaOf(p.private_data);
  if (auto it = meta.find(kSchemaVersion); it != meta.end()) {
    const std::string text = it->is_string() ? it->get<std::string>() : it->dump();
    int64_t v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    req.version = v;
  }
  framework::UpgradeResourceStateResponse up = server.UpgradeResourceState(req);
  for (const auto& d : up.diagnostics) {
    if (d.severity == framework::Severity::kError) return base::Error::New(d.summary);
  }
  if (!up.upgraded_state) return p;
  auto v = framework::DecodeMsgpack(*up.upgraded_state, type);
  if (!v.ok()) return v.error();
  p.bytes = std::move(*up.upgraded_state);
  p.value = std::move(*v);
  return p;
}

}  // namespace

json PluginService::Diff(const json& arg) {
  const std::string type_name = Text(arg, "type");
  auto known = KnownResource(type_name);
  if (!known.ok()) return Failed({{"diff", nullptr}}, known.error());
  const TypeInfo* t = *known;
  auto prior = ReadPrior(server_, type_name, t->type, Member(arg, "state"));
  if (!prior.ok()) return Failed({{"diff", nullptr}}, prior.error());
  const json& config_arg = Member(arg, "config");
  if (config_arg.is_null()) {
    // No configuration: the resource is to go.
    if (prior->bytes.empty()) return Diagnosed({{"diff", nullptr}}, {});
    return Diagnosed({{"diff", {{"attributes", json::object()},
                                {"destroy", true},
                                {"requires_new", false},
                                {"meta", MetaOf(prior->private_data)}}}},
                     {});
  }
  auto config = ConfigBytes(config_arg, t->type);
  if (!config.ok()) return Failed({{"diff", nullptr}}, config.error());
  framework::PlanResourceChangeRequest req;
  req.type_name = type_name;
  req.prior_state = prior->bytes;
  req.proposed_new_state = *config;
  req.config = *config;
  req.prior_private = prior->private_data;
  framework::PlanResourceChangeResponse plan = server_.PlanResourceChange(req);
  if (!plan.planned_state) return Diagnosed({{"diff", nullptr}}, plan.diagnostics);
  auto planned = framework::DecodeMsgpack(*plan.planned_state, t->type);
  if (!planned.ok()) return Failed({{"diff", nullptr}}, planned.error());
  const Flatmap old_flat = framework::FlatmapFromValue(prior->value, *t->schema);
  const Flatmap new_flat = framework::FlatmapFromValue(*planned, *t->schema);
  if (old_flat == new_flat) return Diagnosed({{"diff", nullptr}}, plan.diagnostics);
  std::vector<std::string> forcing;
  for (const auto& path : plan.requires_replace) forcing.push_back(FlatKey(path));
  json diff = {{"attributes", DiffAttributes(old_flat, new_flat, forcing)},
               {"destroy", false},
               {"requires_new", !prior->bytes.empty() && !plan.requires_replace.empty()},
               {"meta", MetaOf(plan.planned_private)}};
  return Diagnosed({{"diff", std::move(diff)}}, plan.diagnostics);
}

json PluginService::Apply(const json& arg) {
  const std::string type_name = Text(arg, "type");
  const json& state_arg = Member(arg, "state");
  auto known = KnownResource(type_name);
  if (!known.ok()) return Failed({{"state", state_arg}}, known.error());
  const TypeInfo* t = *known;
  auto prior = ReadPrior(server_, type_name, t->type, state_arg);
  if (!prior.ok()) return Failed({{"state", state_arg}}, prior.error());
  const json& diff = Member(arg, "diff");
  if (diff.is_null()) return Diagnosed({{"state", state_arg}}, {});
  if (!diff.is_object()) throw BadArgument{"\"diff\" must be an object or null"};

  auto apply = [&](const std::string& prior_bytes, const std::string& planned,
                   const std::string& planned_private) {
    framework::ApplyResourceChangeRequest req;
    req.type_name = type_name;
    req.prior_state = prior_bytes;
    req.planned_state = planned;
    req.planned_private = planned_private;
    return server_.ApplyResourceChange(req);
  };
  auto answer = [&](const framework::ApplyResourceChangeResponse& r) {
    framework::Value state = framework::Value::Null(t->type);
    if (r.new_state) {
      auto v = framework::DecodeMsgpack(*r.new_state, t->type);
      if (!v.ok()) return Failed({{"state", nullptr}}, v.error());
      state = std::move(*v);
    }
    return Diagnosed({{"state", StateJson(state, *t->schema, r.private_data)}}, r.diagnostics);
  };
  const std::string null_state = framework::EncodeMsgpack(framework::Value::Null(t->type));

  if (diff.value("destroy", false)) return answer(apply(prior->bytes, null_state, prior->private_data));

  Flatmap flat = framework::FlatmapFromValue(prior->value, *t->schema);
  const bool replace = diff.value("requires_new", false) && !prior->bytes.empty();
  ApplyDiffTo(Member(diff, "attributes"), flat);
  auto planned = framework::ValueFromFlatmap(flat, *t->schema);
  if (!planned.ok()) return Failed({{"state", state_arg}}, planned.error());
  const std::string planned_bytes = framework::EncodeMsgpack(*planned);
  const json& meta = Member(diff, "meta");
  const std::string planned_private = meta.is_object() ? Dump(meta) : "";
  if (replace) {
    // A replacement: the old resource goes first, then the new one is created.
    framework::ApplyResourceChangeResponse gone = apply(prior->bytes, null_state, prior->private_data);
    for (const auto& d : gone.diagnostics) {
      if (d.severity == framework::Severity::kError) return answer(gone);
    }
    return answer(apply("", planned_bytes, planned_private));
  }
  return answer(apply(prior->bytes, planned_bytes, planned_private));
}

json PluginService::Refresh(const json& arg) {
  const std::string type_name = Text(arg, "type");
  const json& state_arg = Member(arg, "state");
  auto known = KnownResource(type_name);
  if (!known.ok()) return Failed({{"state", state_arg}}, known.error());
  const TypeInfo* t = *known;
  auto prior = ReadPrior(server_, type_name, t->type, state_arg);
  if (!prior.ok()) return Failed({{"state", state_arg}}, prior.error());
  if (prior->bytes.empty()) return Diagnosed({{"state", nullptr}}, {});
  framework::ReadResourceRequest req;
  req.type_name = type_name;
  req.current_state = prior->bytes;
  req.private_data = prior->private_data;
  framework::ReadResourceResponse r = server_.ReadResource(req);
  if (!r.new_state) return Diagnosed({{"state", state_arg}}, r.diagnostics);
  auto v = framework::DecodeMsgpack(*r.new_state, t->type);
  if (!v.ok()) return Failed({{"state", state_arg}}, v.error());
  return Diagnosed({{"state", StateJson(*v, *t->schema, r.private_data)}}, r.diagnostics);
}

json PluginService::ImportState(const json& arg) {
  const std::string type_name = Text(arg, "type");
  framework::ImportResourceStateResponse r =
      server_.ImportResourceState(type_name, Text(arg, "id"));
  json states = json::array();
  for (const auto& imported : r.imported_resources) {
    const TypeInfo* t = Resource(imported.type_name);
    if (t == nullptr) continue;
    auto v = framework::DecodeMsgpack(imported.state, t->type);
    if (!v.ok()) return Failed({{"states", json::array()}}, v.error());
    states.push_back({{"type", imported.type_name},
                      {"state", StateJson(*v, *t->schema, imported.private_data)}});
  }
  return Diagnosed({{"states", std::move(states)}}, r.diagnostics);
}

json PluginService::Resources() {
  json out = json::array();
  for (const auto& [name, r] : provider_->resources.items()) {
    out.push_back({{"name", name}, {"importable", r.importer && r.importer->state != nullptr}});
  }
  return out;
}

json PluginService::DataSources() {
  json out = json::array();
  for (const auto& [name, d] : provider_->data_sources.items()) out.push_back({{"name", name}});
  return out;
}

json PluginService::ReadDataDiff(const json& arg) {
  const std::string type_name = Text(arg, "type");
  const TypeInfo* t = DataSource(type_name);
  if (t == nullptr) {
    return Failed({{"diff", nullptr}},
                  base::Error::New(fmt::format("unknown data source: {}", type_name)));
  }
  const json& config_arg = Member(arg, "config");
  if (config_arg.is_null()) throw BadArgument{"\"config\" must be an object"};
  auto config = ConfigBytes(config_arg, t->type);
  if (!config.ok()) return Failed({{"diff", nullptr}}, config.error());
  auto value = framework::DecodeMsgpack(*config, t->type);
  if (!value.ok()) return Failed({{"diff", nullptr}}, value.error());
  Flatmap flat = framework::FlatmapFromValue(*value, *t->schema);
  flat.insert_or_assign("id", std::string(framework::kFlatmapUnknown));
  return Diagnosed({{"diff", {{"attributes", DiffAttributes({}, flat, {})},
                              {"destroy", false},
                              {"requires_new", false},
                              {"meta", json::object()}}}},
                   {});
}

json PluginService::ReadDataApply(const json& arg) {
  const std::string type_name = Text(arg, "type");
  const TypeInfo* t = DataSource(type_name);
  if (t == nullptr) {
    return Failed({{"state", nullptr}},
                  base::Error::New(fmt::format("unknown data source: {}", type_name)));
  }
  const json& diff = Member(arg, "diff");
  if (!diff.is_object()) throw BadArgument{"\"diff\" must be an object"};
  Flatmap flat;
  ApplyDiffTo(Member(diff, "attributes"), flat);
  // What the read computes is not part of the configuration it reads with.
  for (auto it = flat.begin(); it != flat.end();) {
    it = it->second == framework::kFlatmapUnknown ? flat.erase(it) : std::next(it);
  }
  auto config = framework::ValueFromFlatmap(flat, *t->schema);
  if (!config.ok()) return Failed({{"state", nullptr}}, config.error());
  framework::ReadDataSourceResponse r =
      server_.ReadDataSource(type_name, framework::EncodeMsgpack(*config));
  if (!r.state) return Diagnosed({{"state", nullptr}}, r.diagnostics);
  auto v = framework::DecodeMsgpack(*r.state, t->type);
  if (!v.ok()) return Failed({{"state", nullptr}}, v.error());
  return Diagnosed({{"state", StateJson(*v, *t->schema, "")}}, r.diagnostics);
}

}  // namespace plugin::legacy
