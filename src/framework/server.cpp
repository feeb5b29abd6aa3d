#include "framework/server.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/bounded_json.h"
#include "base/format.h"
#include "base/log.h"
#include "base/masked_secrets.h"
#include "framework/codec.h"
#include "framework/plan.h"
#include "framework/resource_data.h"
#include "framework/sensitive_values.h"
#include "framework/validate.h"
#include "framework/value_ops.h"

namespace framework {

namespace {

using nlohmann::json;

// Key a plan writes into its private data and apply erases again before a create or update
// callback gets that data.
constexpr const char* kExtraShim = "_new_extra_shim";
// Key under which applied and imported private data record the resource's schema version, as a
// decimal string and not as a JSON number.
constexpr const char* kSchemaVersion = "schema_version";

// An empty DynamicValue is read as null: the host always sends bytes, but a
// missing field must not become a decoding error.
base::Result<Value> Decode(std::string_view bytes, const Type& type,
                           const std::shared_ptr<const void>& owner = nullptr) {
  if (bytes.empty()) return Value::Null(type);
  return DecodeMsgpack(bytes, type, owner);
}

// Private data is JSON owned by the plug-in; empty means none. It travels
// through the host, so it is parsed as outside input.
base::Result<json> ParsePrivate(std::string_view bytes) {
  if (bytes.empty()) return json::object();
  auto j = base::ParseBoundedJSON(bytes, "private data");
  if (!j.ok()) return j.error();
  // A literal null counts as no data too. AppliedPrivate writes exactly that for a schema version
  // of 0 or less, and the host hands it back on a later read, plan or apply.
  if (j->is_null()) return json::object();
  return std::move(*j);
}

// Compact output with non-ASCII text left unescaped. The replace handler puts U+FFFD in place of
// invalid UTF-8, where the library's default handler would throw.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// The prior private data is read (and must parse) but not carried over: what
// apply needs it recomputes, and a plan writes only its extra plan values.
std::string PlannedPrivate() {
  // The result is the same for each changed plan: {"_new_extra_shim":{}}.
  json out = json::object();
  out[kExtraShim] = json::object();
  return Dump(out);
}

// Version 2 gives {"schema_version":"2"}, while 0 or less gives the text null, which ParsePrivate
// reads back as an empty object.
std::string AppliedPrivate(int schema_version) {
  if (schema_version <= 0) return "null";
  json out = json::object();
  out[kSchemaVersion] = std::to_string(schema_version);
  return Dump(out);
}

// Unlike AppliedPrivate this has no special case for 0: an import at that version records
// {"schema_version":"0"}.
std::string ImportedPrivate(int schema_version) {
  json out = json::object();
  out[kSchemaVersion] = std::to_string(schema_version);
  return Dump(out);
}

// Where the planned value had a null, a new value that only reads the same
// (an empty text or collection written back by a read) stays null, so the
// applied state matches the plan.
Value KeepPlannedNulls(const Schema& schema, const Value& state, const Value& planned) {
  // Attributes are compared only when both sides are known; otherwise there is nothing to pair up
  // and the state passes through.
  if (!state.IsKnown() || !planned.IsKnown()) return state;
  // Starts from all the state's attributes, so those the loop does not replace keep the value the
  // operation left.
  std::map<std::string, Value> attrs(state.Entries().begin(), state.Entries().end());
  for (const auto& [name, a] : schema.attributes) {
    Value p = planned.GetAttr(name);
    Value s = state.GetAttr(name);
    // A planned null against a returned "" becomes null again, while a value that IsSetValue
    // accepts is a real result and stays. Nested blocks are left to the branch below.
    if (p.IsNull() && !s.IsNull() && !a.IsNestedBlock() && !IsSetValue(s) && !s.ContainsUnknown()) {
      attrs.insert_or_assign(name, Value::Null(s.type()));
    } else if (a.IsNestedBlock() && a.type == ValueType::kList && s.IsKnown() && p.IsKnown() &&
               s.Length() == p.Length()) {
      // Blocks are paired by index, so only lists of equal length are descended into: with one
      // planned and two returned blocks, no pairing could be relied on. Sets have no positions to
      // pair by and are kept as they are.
      std::vector<Value> elems;
      for (size_t i = 0; i < s.Length(); ++i) {
        elems.push_back(KeepPlannedNulls(*a.block, s.Elements()[i], p.Elements()[i]));
      }
      // The element type comes from the list's own type, because an empty list has no element to
      // take it from.
      attrs.insert_or_assign(name, Value::List(s.type().Element(), std::move(elems)));
    }
  }
  return Value::Object(state.type(), std::move(attrs));
}

Diagnostics Single(const base::Error& e) { return {ErrorDiagnostic(e)}; }

// Runs one operation of an apply. An exception that escapes it is its error,
// so the answer still carries the state the operation left: an object it
// created before throwing stays recorded.
template <class Operation>
base::Error RunOperation(Operation&& operation) {
  // A normal return, with or without an error in it, leaves from inside the try block, so the code
  // after the handlers runs only when something was thrown.
  std::string what;
  try {
    return operation();
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  base::Logf("[ERROR] ApplyResourceChange: an operation failed: {}", what);
  return base::Error::New("internal error in ApplyResourceChange: " + what);
}

void Append(Diagnostics& to, const Diagnostics& from) { to.insert(to.end(), from.begin(), from.end()); }

}  // namespace

// ---- construction ----

namespace {

// The two belong together: values decoded with the type are later read through the schema, so both
// must come from the same declaration.
struct TypeEntry {
  std::shared_ptr<const Schema> schema;  // WithIdAttribute form
  Type type;
};

TypeEntry MakeEntry(const Schema& s) {
  auto schema = std::make_shared<const Schema>(WithIdAttribute(s));
  // Derived from the extended schema and not from s, so that decoded values have the id attribute
  // which read, apply and plan rely on. It must also be computed before schema is moved from.
  Type t = schema->ImpliedType();
  return {std::move(schema), std::move(t)};
}

}  // namespace

// Lookup tables filled by the constructor and only read afterwards. One map serves both kinds,
// since a resource and a data source are separate objects and cannot share an address.
struct Server::Types {
  std::map<const void*, TypeEntry> by_declaration;
  std::shared_ptr<const Schema> provider_schema;

  // Expects the address of the declaration stored in the provider. For another pointer, even one
  // to an equal copy, at() throws std::out_of_range.
  const TypeEntry& Of(const Resource* r) const { return by_declaration.at(r); }
  const TypeEntry& Of(const DataSource* d) const { return by_declaration.at(d); }
};

Server::Server(std::shared_ptr<const Provider> provider) : provider_(std::move(provider)) {
  auto types = std::make_shared<Types>();
  for (const auto& [name, r] : provider_->resources.items()) {
    // The loop binds by reference because the address of the stored declaration is the key; a copy
    // in the loop variable would register an address that no lookup uses.
    types->by_declaration.emplace(&r, MakeEntry(r.schema));
  }
  for (const auto& [name, d] : provider_->data_sources.items()) {
    types->by_declaration.emplace(&d, MakeEntry(d.schema));
  }
  // Kept as declared, with no id added, because the provider's configuration is decoded with the
  // plain schema's type.
  types->provider_schema = std::make_shared<const Schema>(provider_->schema);
  // From here on the tables are reached through a pointer to const, so concurrent calls read them
  // without taking mu_.
  types_ = std::move(types);
}

// Returns a copy made under the lock, so callers can run long callbacks without holding mu_. A
// Configure that finishes meanwhile affects only calls that fetch the record later.
Meta Server::CurrentMeta() const {
  base::MutexLock lock(mu_);
  return meta_;
}

std::string Server::HostVersion() const {
  base::MutexLock lock(mu_);
  // The member is still empty before the first Configure, so the default is answered then as well.
  return host_version_.empty() ? kDefaultHostVersion : host_version_;
}

bool Server::Stopped() const {
  base::MutexLock lock(mu_);
  return stopped_;
}

// ---- GetSchema ----

GetSchemaResponse Server::GetSchema() const {
  GetSchemaResponse out;
  out.provider.version = 0;
  // The provider block gets no id, whereas resources and data sources do. This has to agree with
  // the types their calls decode with.
  out.provider.block = DescribeBlock(provider_->schema, false);
  for (const auto& [name, r] : provider_->resources.items()) {
    out.resource_schemas.emplace_back(name, SchemaDecl{r.schema_version, DescribeBlock(r.schema, true, r.description)});
  }
  for (const auto& [name, d] : provider_->data_sources.items()) {
    out.data_source_schemas.emplace_back(name, SchemaDecl{0, DescribeBlock(d.schema, true, d.description)});
  }
  return out;
}

// ---- PrepareProviderConfig ----

PrepareProviderConfigResponse Server::PrepareProviderConfig(const std::string& config) const {
  PrepareProviderConfigResponse out;
  const Schema& schema = provider_->schema;
  auto decoded = Decode(config, schema.ImpliedType());
  if (!decoded.ok()) {
    out.diagnostics = Single(decoded.error());
    return out;
  }
  // Configure applies defaults too, but passes nested as true and stops at the first setting
  // error. Here the setting errors are collected and the call goes on, so the host can show them
  // together with the validation results.
  DefaultsResult d = ApplyDefaults(schema, *decoded, /*nested=*/false);
  if (d.getting_error) {
    out.diagnostics = Single(d.getting_error);
    return out;
  }
  for (const auto& e : d.setting_errors) out.diagnostics.push_back(ErrorDiagnostic(e));
  // Checked after the defaults are in. Finding a null element ends the call without a prepared
  // config but keeps the setting errors gathered above.
  Diagnostics nulls = CheckNullElements(d.value);
  if (!nulls.empty()) {
    Append(out.diagnostics, nulls);
    return out;
  }
  Append(out.diagnostics, ValidateConfig(schema, d.value));
  // Returned also when validation failed: the host reports the diagnostics.
  out.prepared_config = EncodeMsgpack(d.value);
  return out;
}

// ---- Validate ----

Diagnostics Server::ValidateResourceTypeConfig(const std::string& type_name,
                                               const std::string& config) const {
  const Resource* r = provider_->resources.Find(type_name);
  if (r == nullptr) {
    return Single(base::Error::New(fmt::format("unknown resource type: {}", type_name)));
  }
  const TypeEntry& e = types_->Of(r);
  auto decoded = Decode(config, e.type);
  if (!decoded.ok()) return Single(decoded.error());
  Diagnostics out = ValidateConfig(*e.schema, *decoded);
  if (r->validate_config && out.size() < kMaxDiagnostics) {
    ValidationResult rule = r->validate_config(*decoded);
    for (const auto& w : rule.warnings) out.push_back(WarningDiagnostic(w));
    for (const auto& err : rule.errors) out.push_back(ErrorDiagnostic(err));
  }
  return out;
}

Diagnostics Server::ValidateDataSourceConfig(const std::string& type_name,
                                             const std::string& config) const {
  const DataSource* ds = provider_->data_sources.Find(type_name);
  if (ds == nullptr) {
    return Single(base::Error::New(fmt::format("unknown data source: {}", type_name)));
  }
  const TypeEntry& e = types_->Of(ds);
  auto decoded = Decode(config, e.type);
  if (!decoded.ok()) return Single(decoded.error());
  // Null elements end the call before validation, so ValidateConfig sees only values that passed
  // this check.
  Diagnostics nulls = CheckNullElements(*decoded);
  if (!nulls.empty()) return nulls;
  return ValidateConfig(*e.schema, *decoded);
}

// ---- UpgradeResourceState ----

UpgradeResourceStateResponse Server::UpgradeResourceState(
    const UpgradeResourceStateRequest& req) const {
  UpgradeResourceStateResponse out;
  const Resource* r = provider_->resources.Find(req.type_name);
  if (r == nullptr) {
    out.diagnostics =
        Single(base::Error::New(fmt::format("unknown resource type: {}", req.type_name)));
    return out;
  }
  const TypeEntry& e = types_->Of(r);
  Value value;
  // A flatmap takes precedence over JSON when a request has both, and only this branch consults
  // the recorded version.
  if (!req.raw_state.flatmap.empty()) {
    InstanceState state;
    state.attributes = req.raw_state.flatmap;
    auto id = req.raw_state.flatmap.find("id");
    if (id != req.raw_state.flatmap.end()) state.id = id->second;
    // The callback runs once with the recorded version, not once per step: a state at version 1
    // under schema version 3 gets a single call with 1 and has to bring it all the way to 3.
    if (req.version < r->schema_version && r->migrate_state) {
      auto migrated = r->migrate_state(static_cast<int>(req.version), std::move(state), CurrentMeta());
      if (!migrated.ok()) {
        out.diagnostics = Single(migrated.error());
        return out;
      }
      state = std::move(*migrated);
    }
    std::map<std::string, std::string> attrs =
        state.attributes ? std::move(*state.attributes) : std::map<std::string, std::string>{};
    // The id field wins over an "id" entry in the attributes, so a migration that changes state.id
    // takes effect. It is written even when empty.
    attrs.insert_or_assign("id", state.id);
    auto v = ValueFromFlatmap(attrs, *e.schema);
    if (!v.ok()) {
      out.diagnostics = Single(v.error());
      return out;
    }
    value = std::move(*v);
  } else if (req.raw_state.json.empty()) {
    // With neither form present the answer has no state and no diagnostic, which leaves the field
    // unset for the host.
    base::Log("[DEBUG] no state provided to upgrade");
    return out;
  } else {
    // JSON is decoded directly with the current type; neither the request's version nor
    // migrate_state plays a part.
    std::vector<std::string> dropped;
    auto v = DecodeJsonState(req.raw_state.json, e.type, &dropped);
    // Logged before the error check, so names gathered before a failed decode still reach the log.
    for (const auto& name : dropped) {
      base::Logf("[DEBUG] attribute {} no longer present in schema", base::Quote(name));
    }
    if (!v.ok()) {
      out.diagnostics = Single(v.error());
      return out;
    }
    value = std::move(*v);
  }
  out.upgraded_state = EncodeMsgpack(NormalizeForHost(*e.schema, value));
  return out;
}

// ---- Configure ----

Diagnostics Server::Configure(const std::string& host_version, const std::string& config) {
  const Schema& schema = provider_->schema;
  auto decoded = Decode(config, schema.ImpliedType());
  if (!decoded.ok()) return Single(decoded.error());
  {
    base::MutexLock lock(mu_);
    host_version_ = host_version.empty() ? kDefaultHostVersion : host_version;
  }
  Diagnostics out;
  std::optional<Meta> meta = MakeMeta(*decoded, &out);
  if (!meta) return out;
  base::MutexLock lock(mu_);
  meta_ = std::move(*meta);
  return {};
}

Diagnostics Server::TryConfigure(const std::string& config) const {
  auto decoded = Decode(config, provider_->schema.ImpliedType());
  if (!decoded.ok()) return Single(decoded.error());
  Diagnostics out;
  MakeMeta(*decoded, &out);
  return out;
}

std::optional<Meta> Server::MakeMeta(const Value& config, Diagnostics* diagnostics) const {
  Diagnostics nulls = CheckNullElements(config);
  if (!nulls.empty()) {
    *diagnostics = std::move(nulls);
    return std::nullopt;
  }
  DefaultsResult d = ApplyDefaults(provider_->schema, config, /*nested=*/true);
  base::Error err = d.getting_error;
  if (!err && !d.setting_errors.empty()) err = d.setting_errors.front();
  if (err) {
    *diagnostics = Single(err);
    return std::nullopt;
  }
  // Values that were unknown when the configuration was validated.
  if (Diagnostics integers = CheckIntegers(provider_->schema, d.value); !integers.empty()) {
    *diagnostics = std::move(integers);
    return std::nullopt;
  }
  if (!provider_->configure) return std::nullopt;  // nothing to configure, nothing refused
  ResourceData data(types_->provider_schema, Value::Null(provider_->schema.ImpliedType()), d.value);
  auto meta = provider_->configure(data);
  if (!meta.ok()) {
    *diagnostics = Single(meta.error());
    return std::nullopt;
  }
  return std::move(*meta);
}

// ---- ReadResource ----

ReadResourceResponse Server::ReadResource(const ReadResourceRequest& req) const {
  ReadResourceResponse out;
  out.private_data = req.private_data;
  const Resource* r = provider_->resources.Find(req.type_name);
  if (r == nullptr) {
    out.diagnostics =
        Single(base::Error::New(fmt::format("unknown resource type: {}", req.type_name)));
    return out;
  }
  const TypeEntry& e = types_->Of(r);
  auto state = Decode(req.current_state, e.type, req.owner);
  if (!state.ok()) {
    out.diagnostics = Single(state.error());
    return out;
  }
  auto priv = ParsePrivate(req.private_data);
  if (!priv.ok()) {
    out.diagnostics = Single(priv.error());
    return out;
  }
  const Value gone = Value::Null(e.type);
  if (!state->IsKnown() || state->GetAttr("id").AsString().empty()) {
    out.new_state = EncodeMsgpack(gone);
    return out;
  }
  const Meta meta = CurrentMeta();
  // The strings of the sensitive attributes, masked in the log while the
  // operation runs.
  const base::SecretScope secrets(SensitiveStringsOf(e.schema, {*state}));
  ResourceData data(e.schema, *state);
  data.SetPrivateData(req.private_data);
  if (r->exists) {
    auto exists = r->exists(data, meta);
    if (!exists.ok()) {
      out.diagnostics = Single(exists.error());
      return out;
    }
    if (!*exists) {
      out.new_state = EncodeMsgpack(gone);
      return out;
    }
  }
  if (r->read) {
    if (base::Error err = r->read(data, meta)) {
      out.diagnostics = Single(err);
      return out;
    }
  }
  out.new_state = EncodeMsgpack(NormalizeForHost(*e.schema, data.State()));
  return out;
}

// ---- PlanResourceChange ----

PlanResourceChangeResponse Server::PlanResourceChange(const PlanResourceChangeRequest& req) const {
  // The views point into req, which outlives the call, so both entry points share one
  // implementation without copying.
  return PlanResourceChangeFromView(PlanResourceChangeView{
      req.type_name, req.prior_state, req.proposed_new_state, req.config, req.prior_private});
}

PlanResourceChangeResponse Server::PlanResourceChangeFromView(
    const PlanResourceChangeView& req) const {
  PlanResourceChangeResponse out;
  out.legacy_type_system = true;
  const Resource* r = provider_->resources.Find(std::string(req.type_name));
  if (r == nullptr) {
    out.diagnostics =
        Single(base::Error::New(fmt::format("unknown resource type: {}", req.type_name)));
    return out;
  }
  const TypeEntry& e = types_->Of(r);
  auto prior = Decode(req.prior_state, e.type, req.owner);
  if (!prior.ok()) {
    out.diagnostics = Single(prior.error());
    return out;
  }
  // The plan is computed from the configuration; of the proposed new state only
  // its being null (a destroy) matters, and that shows in its first byte.
  const std::string_view proposed = req.proposed_new_state;
  if (proposed.empty() || (proposed.size() == 1 && static_cast<uint8_t>(proposed[0]) == 0xc0)) {
    out.planned_state = EncodeMsgpack(Value::Null(e.type));
    out.planned_private = std::string(req.prior_private);
    return out;
  }
  // Still, bytes that do not decode are refused, checked without building the
  // value: a large state is not decoded a third time.
  if (!req.config.empty()) {
    if (base::Error err = CheckMsgpack(proposed, e.type)) {
      out.diagnostics = Single(err);
      return out;
    }
  }
  auto config = Decode(req.config.empty() ? proposed : req.config, e.type, req.owner);
  if (!config.ok()) {
    out.diagnostics = Single(config.error());
    return out;
  }
  auto priv = ParsePrivate(req.prior_private);
  if (!priv.ok()) {
    out.diagnostics = Single(priv.error());
    return out;
  }
  // Null elements come from the configuration: the proposed state takes its
  // lists from there (or from the prior state, which the plug-in wrote).
  Diagnostics nulls = CheckNullElements(*config);
  if (!nulls.empty()) {
    out.diagnostics = nulls;
    return out;
  }
  // Validation saw the configuration perhaps with these values still unknown.
  Diagnostics integers = CheckIntegers(*e.schema, *config);
  if (!integers.empty()) {
    out.diagnostics = integers;
    return out;
  }
  const base::SecretScope secrets(SensitiveStringsOf(e.schema, {*prior, *config}));
  auto plan = PlanChange(*r, e.schema, *prior, *config, CurrentMeta());
  if (!plan.ok()) {
    out.diagnostics = Single(plan.error());
    return out;
  }
  if (!plan->changed) {
    out.planned_state =
        req.prior_state.empty() ? EncodeMsgpack(*prior) : std::string(req.prior_state);
    out.planned_private = std::string(req.prior_private);
    return out;
  }
  out.planned_state = EncodeMsgpack(plan->planned);
  out.planned_private = PlannedPrivate();
  out.requires_replace = plan->requires_replace;
  return out;
}

// ---- ApplyResourceChange ----

ApplyResourceChangeResponse Server::ApplyResourceChange(
    const ApplyResourceChangeRequest& req) const {
  return ApplyResourceChangeFromView(ApplyResourceChangeView{
      req.type_name, req.prior_state, req.planned_state, req.config, req.planned_private});
}

ApplyResourceChangeResponse Server::ApplyResourceChangeFromView(
    const ApplyResourceChangeView& req) const {
  ApplyResourceChangeResponse out;
  // A request that cannot be applied leaves the prior state as it was.
  auto refuse = [&out, &req](const base::Error& err) {
    out.new_state = std::string(req.prior_state);
    out.diagnostics = Single(err);
    return std::move(out);
  };
  const Resource* r = provider_->resources.Find(std::string(req.type_name));
  if (r == nullptr) {
    return refuse(base::Error::New(fmt::format("unknown resource type: {}", req.type_name)));
  }
  const TypeEntry& e = types_->Of(r);
  auto prior = Decode(req.prior_state, e.type, req.owner);
  if (!prior.ok()) return refuse(prior.error());
  auto planned = Decode(req.planned_state, e.type, req.owner);
  if (!planned.ok()) return refuse(planned.error());
  auto priv = ParsePrivate(req.planned_private);
  if (!priv.ok()) return refuse(priv.error());
  const Meta meta = CurrentMeta();
  const Value gone = Value::Null(e.type);
  const base::SecretScope secrets(SensitiveStringsOf(e.schema, {*prior, *planned}));

  if (planned->IsNull()) {
    // Destroy. A failed delete answers the prior state with the error, so the
    // resource stays recorded (it most likely still exists) and the next apply
    // tries the delete again.
    if (prior->IsKnown() && !prior->GetAttr("id").AsString().empty() && r->del) {
      ResourceData data(e.schema, *prior);
      if (base::Error err = RunOperation([&] { return r->del(data, meta); })) {
        out.diagnostics = Single(err);
        out.new_state = std::string(req.prior_state);
        out.private_data = std::string(req.planned_private);
        out.legacy_type_system = true;
        return out;
      }
    }
    out.new_state = EncodeMsgpack(gone);
    out.legacy_type_system = false;
    return out;
  }

  // A value unknown at plan arrives here for the first time: no operation
  // may read an integer it cannot hold (a quantity of 2^63 would be sent as
  // 9223372036854775807, NaN as 0).
  if (Diagnostics integers = CheckIntegers(*e.schema, *planned); !integers.empty()) {
    // The prior state as it was; none (an empty request field) as the null state.
    out.new_state = req.prior_state.empty() ? EncodeMsgpack(gone) : std::string(req.prior_state);
    out.diagnostics = std::move(integers);
    return out;
  }

  // The plan is applied as computed: a replacement reaches us as a destroy
  // followed by a create, so nothing here forces a new resource.
  json restored = priv->is_object() ? *priv : json::object();
  restored.erase(kExtraShim);
  base::Error err;
  Value state;
  {
    ResourceData data(e.schema, *prior, *planned);
    data.SetPrivateData(Dump(restored));
    const bool create = !prior->IsKnown() || prior->GetAttr("id").AsString().empty();
    if (create) {
      data.MarkNewResource();
      err = r->create ? RunOperation([&] { return r->create(data, meta); })
                      : base::Error::New(
                            fmt::format("resource {} doesn't support create", req.type_name));
    } else if (r->update) {
      err = RunOperation([&] { return r->update(data, meta); });
    } else {
      err = base::Error::New(fmt::format("resource {} doesn't support update", req.type_name));
    }
    state = data.State(/*operation_failed=*/static_cast<bool>(err));
  }
  if (err) out.diagnostics = Single(err);

  if (state.IsNull()) {
    // Nothing was created (or the operation removed it).
    out.new_state = EncodeMsgpack(gone);
    out.legacy_type_system = false;
    return out;
  }
  state = KeepPlannedNulls(*e.schema, state, *planned);
  // The decoded request (the data handle above too) is given up before the
  // answer is encoded: with an app's config vars it holds megabytes that the
  // new state no longer shares.
  *prior = Value();
  *planned = Value();
  out.new_state = EncodeMsgpack(NormalizeForHost(*e.schema, state));
  out.private_data = AppliedPrivate(r->schema_version);
  out.legacy_type_system = true;
  return out;
}

// ---- ImportResourceState ----

ImportResourceStateResponse Server::ImportResourceState(const std::string& type_name,
                                                        const std::string& id) const {
  ImportResourceStateResponse out;
  const Resource* r = provider_->resources.Find(type_name);
  if (r == nullptr) {
    out.diagnostics = Single(base::Error::New(fmt::format("unknown resource type: {}", type_name)));
    return out;
  }
  if (!r->importer || !r->importer->state) {
    out.diagnostics =
        Single(base::Error::New(fmt::format("resource {} doesn't support import", type_name)));
    return out;
  }
  const TypeEntry& e = types_->Of(r);
  // Shared because the importer returns handles, which may include this one. It starts from a null
  // state with just the id set, and filling in more is up to the importer.
  auto data = std::make_shared<ResourceData>(e.schema, Value::Null(e.type));
  data->SetId(id);
  auto imported = r->importer->state(data, CurrentMeta());
  if (!imported.ok()) {
    out.diagnostics = Single(imported.error());
    return out;
  }
  for (const auto& handle : *imported) {
    if (!handle) {
      // Results are all or nothing: entries converted before the null one are discarded.
      out.imported_resources.clear();
      out.diagnostics = Single(base::Error::New(
          "nil entry in ImportState results. This is always a bug with\n"
          "the resource that is being imported. Please report this as\n"
          "a bug to Quorvane."));
      return out;
    }
    ImportedResource ir;
    ir.type_name = handle->TypeName().empty() ? type_name : handle->TypeName();
    // An importer may return handles of other types, each recorded with its own version: importing
    // a type at version 2 can yield a second type at version 1, stored as "1". A type the provider
    // does not know falls back to the version of the requested one.
    const Resource* owner = provider_->resources.Find(ir.type_name);
    // Normalized with the handle's own schema, because its type may differ from the requested one.
    ir.state = EncodeMsgpack(NormalizeForHost(handle->schema(), handle->State()));
    ir.private_data = ImportedPrivate(owner != nullptr ? owner->schema_version : r->schema_version);
    out.imported_resources.push_back(std::move(ir));
  }
  return out;
}

// ---- ReadDataSource ----

ReadDataSourceResponse Server::ReadDataSource(const std::string& type_name,
                                              const std::string& config) const {
  ReadDataSourceResponse out;
  const DataSource* ds = provider_->data_sources.Find(type_name);
  if (ds == nullptr) {
    out.diagnostics = Single(base::Error::New(fmt::format("unknown data source: {}", type_name)));
    return out;
  }
  const TypeEntry& e = types_->Of(ds);
  auto decoded = Decode(config, e.type);
  if (!decoded.ok()) {
    out.diagnostics = Single(decoded.error());
    return out;
  }
  Diagnostics nulls = CheckNullElements(*decoded);
  if (!nulls.empty()) {
    out.diagnostics = nulls;
    return out;
  }
  DefaultsResult d = ApplyDefaults(*e.schema, *decoded, /*nested=*/true);
  if (d.getting_error) {
    out.diagnostics = Single(d.getting_error);
    return out;
  }
  if (!d.setting_errors.empty()) {
    out.diagnostics = Single(d.setting_errors.front());
    return out;
  }
  if (Diagnostics integers = CheckIntegers(*e.schema, d.value); !integers.empty()) {
    out.diagnostics = std::move(integers);
    return out;
  }
  const base::SecretScope secrets(SensitiveStringsOf(e.schema, {d.value}));
  ResourceData data(e.schema, Value::Null(e.type), d.value);
  if (ds->read) {
    if (base::Error err = ds->read(data, CurrentMeta())) {
      out.diagnostics = Single(err);
      return out;
    }
  }
  if (data.Id().empty()) data.SetId("-");
  out.state = EncodeMsgpack(NormalizeForHost(*e.schema, data.State()));
  return out;
}

// ---- Stop ----

std::string Server::Stop() {
  base::MutexLock lock(mu_);
  // Nothing in this class resets the flag, so repeated calls have the same effect as one.
  stopped_ = true;
  return "";
}

}  // namespace framework
