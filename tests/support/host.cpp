#include "support/host.h"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/format.h"
#include "framework/codec.h"
#include "support/host_harness.h"
#include "support/host_internal.h"

namespace testsupport {

namespace {

using internal::AgreesWithConfig;
using internal::Append;
using internal::AttrOf;
using internal::CheckDiagnostics;
using internal::Decode;
using internal::DescribeErrors;
using internal::Encode;
using internal::Finish;
using internal::Join;
using internal::Problems;
using internal::Show;

namespace pb = qvplugin5;
using framework::Diagnostics;
using framework::Number;
using framework::Type;
using framework::Value;
using nlohmann::json;

// ---- schemas ----

base::Result<Type> ParseType(const json& j) {
  if (j.is_string()) {
    const std::string& s = j.get_ref<const std::string&>();
    if (s == "string") return Type::String();
    if (s == "number") return Type::Number();
    if (s == "bool") return Type::Bool();
    return base::Error::New("unknown primitive type " + j.dump());
  }
  if (!j.is_array() || j.size() != 2 || !j[0].is_string()) {
    return base::Error::New("malformed type " + j.dump());
  }
  const std::string& kind = j[0].get_ref<const std::string&>();
  if (kind == "object") {
    if (!j[1].is_object()) return base::Error::New("malformed object type " + j.dump());
    std::map<std::string, Type> attributes;
    for (const auto& [name, t] : j[1].items()) {
      auto parsed = ParseType(t);
      if (!parsed.ok()) return parsed.error();
      attributes.emplace(name, *parsed);
    }
    return Type::Object(std::move(attributes));
  }
  auto element = ParseType(j[1]);
  if (!element.ok()) return element.error();
  if (kind == "list") return Type::List(*element);
  if (kind == "set") return Type::Set(*element);
  if (kind == "map") return Type::Map(*element);
  return base::Error::New("unknown collection type " + j.dump());
}

base::Result<HostBlock> ReadBlock(const pb::Schema::Block& in) {
  HostBlock out;
  for (const pb::Schema::Attribute& a : in.attributes()) {
    json j = json::parse(a.type(), nullptr, false);
    if (j.is_discarded()) {
      return base::Error::New(
          fmt::format("attribute {}: type is not JSON: {}", a.name(), a.type()));
    }
    auto type = ParseType(j);
    if (!type.ok()) return base::Error::WrapPrefix("attribute " + a.name(), type.error());
    HostAttribute attr{*type, a.required(), a.optional(), a.computed(), a.sensitive()};
    if (!out.attributes.emplace(a.name(), attr).second) {
      return base::Error::New("attribute " + a.name() + " announced twice");
    }
  }
  for (const pb::Schema::NestedBlock& b : in.block_types()) {
    HostNestedBlock nested;
    switch (b.nesting()) {
      case pb::Schema::NestedBlock::LIST:
        break;
      case pb::Schema::NestedBlock::SET:
        nested.is_set = true;
        break;
      default:
        return base::Error::New(fmt::format("block {}: nesting mode {} is not used by this host",
                                            b.type_name(), static_cast<int>(b.nesting())));
    }
    nested.min_items = b.min_items();
    nested.max_items = b.max_items();
    auto block = ReadBlock(b.block());
    if (!block.ok()) return base::Error::WrapPrefix("block " + b.type_name(), block.error());
    nested.block = std::make_shared<const HostBlock>(std::move(*block));
    if (out.attributes.count(b.type_name()) != 0 ||
        !out.blocks.emplace(b.type_name(), std::move(nested)).second) {
      return base::Error::New("block " + b.type_name() + " announced twice");
    }
  }
  return out;
}

// ---- configuration JSON to values ----

base::Result<Value> BlockFromJson(const HostBlock& block, const json& j, const std::string& path);

std::string Where(const std::string& path) { return path.empty() ? "configuration" : path; }

base::Result<Value> FromJson(const json& j, const Type& type, const std::string& path) {
  if (j.is_null()) return Value::Null(type);
  auto mismatch = [&] {
    return base::Error::New(
        fmt::format("{}: {} is not a {}", Where(path), j.dump(), type.FriendlyName()));
  };
  switch (type.kind()) {
    case framework::Kind::kString:
      if (j.is_string()) return Value::String(j.get<std::string>());
      if (j.is_number() || j.is_boolean()) return Value::String(j.dump());
      return mismatch();
    case framework::Kind::kNumber: {
      if (j.is_number_integer() && !j.is_number_unsigned()) return Value::Int(j.get<int64_t>());
      std::string text;
      if (j.is_number()) {
        text = j.dump();
      } else if (j.is_string()) {
        text = j.get<std::string>();
      } else {
        return mismatch();
      }
      auto n = Number::Parse(text);
      if (!n.ok()) return mismatch();
      return Value::NumberValue(*n);
    }
    case framework::Kind::kBool:
      if (j.is_boolean()) return Value::Bool(j.get<bool>());
      if (j == "true" || j == "false") return Value::Bool(j == "true");
      return mismatch();
    case framework::Kind::kList:
    case framework::Kind::kSet: {
      if (!j.is_array()) return mismatch();
      std::vector<Value> elements;
      for (size_t i = 0; i < j.size(); ++i) {
        auto e = FromJson(j[i], type.Element(), path + "." + std::to_string(i));
        if (!e.ok()) return e.error();
        elements.push_back(*e);
      }
      return type.kind() == framework::Kind::kList
                 ? Value::List(type.Element(), std::move(elements))
                 : Value::Set(type.Element(), std::move(elements));
    }
    case framework::Kind::kMap: {
      if (!j.is_object()) return mismatch();
      std::map<std::string, Value> entries;
      for (const auto& [key, e] : j.items()) {
        auto v = FromJson(e, type.Element(), path + "." + key);
        if (!v.ok()) return v.error();
        entries.emplace(key, *v);
      }
      return Value::Map(type.Element(), std::move(entries));
    }
    case framework::Kind::kObject: {
      if (!j.is_object()) return mismatch();
      std::map<std::string, Value> attributes;
      for (const auto& [name, e] : j.items()) {
        const Type* t = type.Attribute(name);
        if (t == nullptr) {
          return base::Error::New(
              fmt::format("{}: unsupported argument {}", Where(path), base::Quote(name)));
        }
        auto v = FromJson(e, *t, Join(path, name));
        if (!v.ok()) return v.error();
        attributes.emplace(name, *v);
      }
      return Value::Object(type, std::move(attributes));
    }
    case framework::Kind::kInvalid:
      break;
  }
  return mismatch();
}

base::Result<Value> BlockFromJson(const HostBlock& block, const json& j, const std::string& path) {
  if (!j.is_object()) {
    return base::Error::New(fmt::format("{}: a block must be a JSON object", Where(path)));
  }
  std::map<std::string, Value> attributes;
  for (const auto& [name, e] : j.items()) {
    if (block.attributes.count(name) == 0 && block.blocks.count(name) == 0) {
      return base::Error::New(
          fmt::format("{}: unsupported argument {}", Where(path), base::Quote(name)));
    }
  }
  for (const auto& [name, attr] : block.attributes) {
    auto it = j.find(name);
    if (it == j.end()) continue;
    auto v = FromJson(*it, attr.type, Join(path, name));
    if (!v.ok()) return v.error();
    attributes.emplace(name, *v);
  }
  // A block the configuration leaves out is an empty collection, never null.
  for (const auto& [name, nested] : block.blocks) {
    Type element = nested.block->ImpliedType();
    std::vector<Value> elements;
    auto it = j.find(name);
    if (it != j.end() && !it->is_null()) {
      if (!it->is_array()) {
        return base::Error::New(
            fmt::format("{}: blocks must be written as a JSON array", Join(path, name)));
      }
      for (size_t i = 0; i < it->size(); ++i) {
        auto v = BlockFromJson(*nested.block, (*it)[i], Join(path, name) + "." + std::to_string(i));
        if (!v.ok()) return v.error();
        elements.push_back(*v);
      }
    }
    attributes.emplace(name, nested.is_set ? Value::Set(element, std::move(elements))
                                           : Value::List(element, std::move(elements)));
  }
  return Value::Object(block.ImpliedType(), std::move(attributes));
}

}  // namespace

// ---- checks the step runner shares ----

namespace internal {

std::string Join(const std::string& path, const std::string& name) {
  return path.empty() ? name : path + "." + name;
}

std::string Show(const Value& v) { return v.DebugString(); }

Value AttrOf(const Value& object, const std::string& name, const Type& type) {
  if (!object.IsKnown()) return object.IsUnknown() ? Value::Unknown(type) : Value::Null(type);
  return object.GetAttr(name);
}

bool AgreesWithConfig(const HostBlock& block, const Value& config, const Value& planned,
                      const Path& path, const std::set<std::string>& normalised, Problems* p,
                      const char* when) {
  bool ok = true;
  for (const auto& [name, attr] : block.attributes) {
    const Path at = path.Child(name);
    const Value c = AttrOf(config, name, attr.type);
    if (c.IsNull() || !c.IsWhollyKnown() || normalised.count(at.key) != 0) continue;
    const Value v = AttrOf(planned, name, attr.type);
    if (v != c) {
      ok = false;
      if (p)
        p->Add(fmt::format("{}: {} is planned as {}, configured {}", when, at.shown, Show(v),
                           Show(c)));
    }
  }
  for (const auto& [name, nested] : block.blocks) {
    const Path at = path.Child(name);
    const Type t = AttrOf(config, name, Type()).type();
    const Value c = AttrOf(config, name, t);
    if (!c.IsKnown() || c.Length() == 0 || normalised.count(at.key) != 0) continue;
    const Value v = AttrOf(planned, name, t);
    if (!v.IsKnown() || v.Length() != c.Length()) {
      ok = false;
      if (p) {
        p->Add(fmt::format("{}: {} is planned as {}, configured {} block(s)", when, at.shown,
                           Show(v), c.Length()));
      }
      continue;
    }
    for (size_t i = 0; i < c.Length(); ++i) {
      const Value& ce = c.Elements()[i];
      if (!nested.is_set) {
        ok &=
            AgreesWithConfig(*nested.block, ce, v.Elements()[i], at.Index(i), normalised, p, when);
        continue;
      }
      bool found = false;
      for (const Value& ve : v.Elements()) {
        if (AgreesWithConfig(*nested.block, ce, ve, at, normalised, nullptr, when)) {
          found = true;
          break;
        }
      }
      if (!found) {
        ok = false;
        if (p)
          p->Add(fmt::format("{}: no planned {} agrees with the configured {}", when, at.shown,
                             Show(ce)));
      }
    }
  }
  return ok;
}

std::string DescribeErrors(const Diagnostics& diagnostics) {
  std::string out;
  for (const auto& d : diagnostics) {
    if (d.severity != framework::Severity::kError) continue;
    if (!out.empty()) out += " | ";
    out += d.summary;
    if (!d.detail.empty()) out += " (" + d.detail + ")";
    if (d.attribute) out += " at " + framework::FormatPath(*d.attribute);
  }
  return out;
}

bool CheckDiagnostics(const Diagnostics& diagnostics, const std::string& expect_error,
                      const char* when, Problems& p, bool* expected) {
  if (!framework::HasErrors(diagnostics)) return true;
  if (!expect_error.empty()) {
    for (const auto& d : diagnostics) {
      if (d.severity == framework::Severity::kError &&
          (d.summary.find(expect_error) != std::string::npos ||
           d.detail.find(expect_error) != std::string::npos)) {
        *expected = true;
        return false;
      }
    }
  }
  p.Add(fmt::format("{}: {}", when, DescribeErrors(diagnostics)));
  return false;
}

void Append(Diagnostics& to, const Diagnostics& from) {
  to.insert(to.end(), from.begin(), from.end());
}

::testing::AssertionResult Finish(const std::string& expect_error, bool expected, Problems& p) {
  if (!expect_error.empty() && !expected) {
    p.Add(fmt::format("expected an error containing {}, but none came", base::Quote(expect_error)));
  }
  return p.Result();
}

base::Result<Value> Decode(const pb::DynamicValue& v, const Type& type) {
  return framework::DecodeMsgpack(v.msgpack(), type);
}

void Encode(const Value& v, pb::DynamicValue* out) {
  out->set_msgpack(framework::EncodeMsgpack(v));
}

}  // namespace internal

// ---- free functions ----

Type HostBlock::ImpliedType() const {
  std::map<std::string, Type> types;
  for (const auto& [name, attr] : attributes) types.emplace(name, attr.type);
  for (const auto& [name, nested] : blocks) {
    Type element = nested.block->ImpliedType();
    types.emplace(name, nested.is_set ? Type::Set(element) : Type::List(element));
  }
  return Type::Object(std::move(types));
}

base::Result<HostSchema> ReadHostSchema(const pb::Schema& schema) {
  auto block = ReadBlock(schema.block());
  if (!block.ok()) return block.error();
  HostSchema out;
  out.version = schema.version();
  out.block = std::move(*block);
  out.type = out.block.ImpliedType();
  return out;
}

base::Result<Value> ConfigValue(const HostBlock& block, const std::string& text) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) return base::Error::New("configuration is not JSON: " + text);
  return BlockFromJson(block, j, "");
}

Value At(const Value& value, const std::string& key) {
  Value v = value;
  size_t start = 0;
  while (start <= key.size()) {
    size_t dot = key.find('.', start);
    std::string part =
        key.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!v.IsKnown()) return Value();
    switch (v.type().kind()) {
      case framework::Kind::kObject:
        if (v.type().Attribute(part) == nullptr) return Value();
        v = v.GetAttr(part);
        break;
      case framework::Kind::kMap: {
        auto it = v.Entries().find(part);
        if (it == v.Entries().end()) return Value();
        v = it->second;
        break;
      }
      case framework::Kind::kList:
      case framework::Kind::kSet: {
        size_t i = 0;
        try {
          i = std::stoul(part);
        } catch (...) {
          return Value();
        }
        if (i >= v.Elements().size()) return Value();
        v = v.Elements()[i];
        break;
      }
      default:
        return Value();
    }
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return v;
}

framework::AttributePath FromProto(const pb::AttributePath& path) {
  framework::AttributePath out;
  for (const auto& s : path.steps()) {
    switch (s.selector_case()) {
      case pb::AttributePath::Step::kAttributeName:
        out.push_back(framework::PathStep::Attribute(s.attribute_name()));
        break;
      case pb::AttributePath::Step::kElementKeyString:
        out.push_back(framework::PathStep::Key(s.element_key_string()));
        break;
      case pb::AttributePath::Step::kElementKeyInt:
        out.push_back(framework::PathStep::Index(s.element_key_int()));
        break;
      case pb::AttributePath::Step::SELECTOR_NOT_SET:
        break;
    }
  }
  return out;
}

Diagnostics FromProto(const google::protobuf::RepeatedPtrField<pb::Diagnostic>& diagnostics) {
  Diagnostics out;
  for (const pb::Diagnostic& d : diagnostics) {
    framework::Diagnostic f;
    f.severity = static_cast<framework::Severity>(d.severity());
    f.summary = d.summary();
    f.detail = d.detail();
    if (d.has_attribute()) f.attribute = FromProto(d.attribute());
    out.push_back(std::move(f));
  }
  return out;
}

Value ProposedNewState(const HostBlock& block, const Value& prior, const Value& config) {
  if (config.IsNull() || config.IsUnknown()) return config;
  std::map<std::string, Value> attributes;
  for (const auto& [name, attr] : block.attributes) {
    Value c = config.GetAttr(name);
    attributes.emplace(name, attr.computed && c.IsNull() ? AttrOf(prior, name, attr.type) : c);
  }
  for (const auto& [name, nested] : block.blocks) {
    const Value c = config.GetAttr(name);
    const Value p = AttrOf(prior, name, c.type());
    if (!c.IsKnown()) {
      attributes.emplace(name, c);
      continue;
    }
    const Type element = c.type().Element();
    std::vector<Value> elements;
    for (size_t i = 0; i < c.Length(); ++i) {
      const Value& ce = c.Elements()[i];
      Value pe = Value::Null(element);
      if (p.IsKnown() && !nested.is_set && i < p.Length()) pe = p.Elements()[i];
      if (p.IsKnown() && nested.is_set) {
        // Set elements have no position: a prior element carries its computed
        // values over only when every attribute that is not computed matches.
        for (const Value& candidate : p.Elements()) {
          bool same = true;
          for (const auto& [an, aa] : nested.block->attributes) {
            if (!aa.computed && candidate.GetAttr(an) != ce.GetAttr(an)) same = false;
          }
          for (const auto& [bn, bb] : nested.block->blocks) {
            if (candidate.GetAttr(bn) != ce.GetAttr(bn)) same = false;
          }
          if (same) {
            pe = candidate;
            break;
          }
        }
      }
      elements.push_back(ProposedNewState(*nested.block, pe, ce));
    }
    attributes.emplace(name, nested.is_set ? Value::Set(element, std::move(elements))
                                           : Value::List(element, std::move(elements)));
  }
  return Value::Object(config.type(), std::move(attributes));
}

// ---- Host ----

Host::Host(std::shared_ptr<grpc::Channel> channel)
    : channel_(std::move(channel)), stub_(pb::Provider::NewStub(channel_)) {}

Host::Host(PluginProcess& process) : Host(process.Connect()) {}

std::unique_ptr<grpc::ClientContext> Host::Context() {
  auto ctx = std::make_unique<grpc::ClientContext>();
  ctx->set_deadline(std::chrono::system_clock::now() + std::chrono::minutes(5));
  return ctx;
}

::testing::AssertionResult Host::FetchSchema() {
  if (have_schema_) return ::testing::AssertionSuccess();
  pb::GetProviderSchema::Request request;
  pb::GetProviderSchema::Response response;
  grpc::Status status = stub_->GetSchema(Context().get(), request, &response);
  if (!status.ok()) return ::testing::AssertionFailure() << "GetSchema: " << status.error_message();
  Diagnostics diagnostics = FromProto(response.diagnostics());
  if (framework::HasErrors(diagnostics)) {
    return ::testing::AssertionFailure() << "GetSchema: " << DescribeErrors(diagnostics);
  }
  auto provider = ReadHostSchema(response.provider());
  if (!provider.ok()) {
    return ::testing::AssertionFailure() << "provider schema: " << provider.error().message();
  }
  std::map<std::string, HostSchema> resources, data_sources;
  for (const auto& [name, schema] : response.resource_schemas()) {
    auto s = ReadHostSchema(schema);
    if (!s.ok()) return ::testing::AssertionFailure() << name << ": " << s.error().message();
    resources.emplace(name, std::move(*s));
  }
  for (const auto& [name, schema] : response.data_source_schemas()) {
    auto s = ReadHostSchema(schema);
    if (!s.ok()) return ::testing::AssertionFailure() << name << ": " << s.error().message();
    data_sources.emplace(name, std::move(*s));
  }
  schema_ = std::move(response);
  provider_ = std::move(*provider);
  resources_ = std::move(resources);
  data_sources_ = std::move(data_sources);
  have_schema_ = true;
  return ::testing::AssertionSuccess();
}

base::Result<pb::ApplyResourceChange::Request> Host::PlannedCreate(const std::string& type_name,
                                                                 const std::string& config) {
  const HostSchema* schema = ResourceSchema(type_name);
  if (schema == nullptr) return base::Error::New("no resource type " + type_name);
  auto value = ConfigValue(schema->block, config);
  if (!value.ok()) return value.error();
  const framework::Value prior = framework::Value::Null(schema->type);
  pb::PlanResourceChange::Request plan;
  plan.set_type_name(type_name);
  plan.mutable_prior_state()->set_msgpack(framework::EncodeMsgpack(prior));
  plan.mutable_proposed_new_state()->set_msgpack(
      framework::EncodeMsgpack(ProposedNewState(schema->block, prior, *value)));
  plan.mutable_config()->set_msgpack(framework::EncodeMsgpack(*value));
  pb::PlanResourceChange::Response planned;
  const grpc::Status status = stub_->PlanResourceChange(Context().get(), plan, &planned);
  if (!status.ok()) return base::Error::New("PlanResourceChange: " + status.error_message());
  pb::ApplyResourceChange::Request apply;
  apply.set_type_name(type_name);
  *apply.mutable_prior_state() = plan.prior_state();
  *apply.mutable_planned_state() = planned.planned_state();
  *apply.mutable_config() = plan.config();
  apply.set_planned_private(planned.planned_private());
  return apply;
}

const HostSchema* Host::ProviderSchema() const { return have_schema_ ? &provider_ : nullptr; }

const HostSchema* Host::ResourceSchema(const std::string& type_name) const {
  auto it = resources_.find(type_name);
  return it == resources_.end() ? nullptr : &it->second;
}

const HostSchema* Host::DataSourceSchema(const std::string& type_name) const {
  auto it = data_sources_.find(type_name);
  return it == data_sources_.end() ? nullptr : &it->second;
}

::testing::AssertionResult Host::Configure(const std::string& provider_config,
                                           const std::string& host_version) {
  diagnostics_.clear();
  if (auto r = FetchSchema(); !r) return r;
  auto config = ConfigValue(provider_.block, provider_config);
  if (!config.ok()) return ::testing::AssertionFailure() << config.error().message();

  pb::PrepareProviderConfig::Request prepare;
  Encode(*config, prepare.mutable_config());
  pb::PrepareProviderConfig::Response prepared;
  grpc::Status status = stub_->PrepareProviderConfig(Context().get(), prepare, &prepared);
  if (!status.ok()) {
    return ::testing::AssertionFailure() << "PrepareProviderConfig: " << status.error_message();
  }
  Append(diagnostics_, FromProto(prepared.diagnostics()));
  if (framework::HasErrors(diagnostics_)) {
    return ::testing::AssertionFailure()
           << "PrepareProviderConfig: " << DescribeErrors(diagnostics_);
  }
  Value prepared_config = *config;
  if (prepared.has_prepared_config()) {
    auto v = Decode(prepared.prepared_config(), provider_.type);
    if (!v.ok()) {
      return ::testing::AssertionFailure() << "prepared configuration: " << v.error().message();
    }
    prepared_config = *v;
  }

  pb::Configure::Request configure;
  configure.set_quorvane_version(host_version);
  Encode(prepared_config, configure.mutable_config());
  pb::Configure::Response configured;
  status = stub_->Configure(Context().get(), configure, &configured);
  if (!status.ok()) return ::testing::AssertionFailure() << "Configure: " << status.error_message();
  Diagnostics d = FromProto(configured.diagnostics());
  Append(diagnostics_, d);
  if (framework::HasErrors(d))
    return ::testing::AssertionFailure() << "Configure: " << DescribeErrors(d);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Host::ReadDataSource(const std::string& type_name,
                                                const std::string& config_text, Value* state,
                                                const std::string& expect_error,
                                                const std::set<std::string>& normalised) {
  diagnostics_.clear();
  Problems p;
  bool expected = false;
  if (auto r = FetchSchema(); !r) return r;
  const HostSchema* schema = DataSourceSchema(type_name);
  if (schema == nullptr) return ::testing::AssertionFailure() << "no data source " << type_name;
  auto config = ConfigValue(schema->block, config_text);
  if (!config.ok()) return ::testing::AssertionFailure() << config.error().message();

  pb::ValidateDataSourceConfig::Request validate;
  validate.set_type_name(type_name);
  Encode(*config, validate.mutable_config());
  pb::ValidateDataSourceConfig::Response validated;
  grpc::Status status = stub_->ValidateDataSourceConfig(Context().get(), validate, &validated);
  if (!status.ok())
    return ::testing::AssertionFailure() << "ValidateDataSourceConfig: " << status.error_message();
  Diagnostics d = FromProto(validated.diagnostics());
  Append(diagnostics_, d);
  if (!CheckDiagnostics(d, expect_error, "ValidateDataSourceConfig", p, &expected)) {
    return Finish(expect_error, expected, p);
  }

  pb::ReadDataSource::Request read;
  read.set_type_name(type_name);
  Encode(*config, read.mutable_config());
  pb::ReadDataSource::Response answer;
  status = stub_->ReadDataSource(Context().get(), read, &answer);
  if (!status.ok())
    return ::testing::AssertionFailure() << "ReadDataSource: " << status.error_message();
  d = FromProto(answer.diagnostics());
  Append(diagnostics_, d);
  if (!CheckDiagnostics(d, expect_error, "ReadDataSource", p, &expected)) {
    return Finish(expect_error, expected, p);
  }
  auto v = Decode(answer.state(), schema->type);
  if (!v.ok())
    return ::testing::AssertionFailure() << "ReadDataSource state: " << v.error().message();
  const char* when = "ReadDataSource";
  if (v->IsNull()) {
    p.Add("ReadDataSource answered a null state");
  } else {
    if (!v->IsWhollyKnown())
      p.Add(fmt::format("{}: the state holds unknown values: {}", when, Show(*v)));
    if (v->GetAttr("id").AsString().empty()) p.Add(fmt::format("{}: the state has no id", when));
    AgreesWithConfig(schema->block, *config, *v, {}, normalised, &p, when);
  }
  if (state) *state = *v;
  return Finish(expect_error, expected, p);
}

// ---- sensitive values ----

namespace {

void CollectTexts(const Value& value, std::set<std::string>& out) {
  if (!value.IsKnown()) return;
  if (value.type().kind() == framework::Kind::kString) {
    if (value.AsString().size() >= Host::kShortestSensitiveText) out.insert(value.AsString());
    return;
  }
  for (const Value& element : value.Elements()) CollectTexts(element, out);
  if (value.type().kind() == framework::Kind::kMap || value.type().IsObject()) {
    for (const auto& [key, entry] : value.Entries()) CollectTexts(entry, out);
  }
}

void CollectSensitive(const HostBlock& block, const Value& value, std::set<std::string>& out) {
  if (!value.IsKnown()) return;
  for (const auto& [name, attribute] : block.attributes) {
    if (attribute.sensitive) CollectTexts(value.GetAttr(name), out);
  }
  for (const auto& [name, nested] : block.blocks) {
    const Value items = value.GetAttr(name);
    if (!items.IsKnown()) continue;
    for (const Value& item : items.Elements()) CollectSensitive(*nested.block, item, out);
  }
}

}  // namespace

void Host::NoteSensitiveValues(const HostBlock& block, const Value& value) {
  std::set<std::string> found;
  CollectSensitive(block, value, found);
  base::MutexLock lock(sensitive_mu_);
  for (const std::string& text : found) {
    if (sensitive_.size() >= kMostSensitiveTexts) break;
    sensitive_.insert(text);
  }
}

std::vector<std::string> Host::SensitiveValues() const {
  base::MutexLock lock(sensitive_mu_);
  return {sensitive_.begin(), sensitive_.end()};
}

}  // namespace testsupport
