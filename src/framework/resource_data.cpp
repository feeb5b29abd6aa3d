#include "framework/resource_data.h"

#include <fmt/format.h>

#include <cassert>

#include "base/error_list.h"
#include "base/format.h"
#include "base/log.h"
#include "framework/value_ops.h"

namespace framework {

namespace {

// The value a key names inside one layer's top-level value, as Get reads it:
// the zero value when it is missing, null or unknown.
Value ReadAt(const KeyPath& kp, const Value& top) {
  std::optional<Value> v = Lookup(top, kp.steps);
  // A count key yields a number even when the collection is missing, null or unknown: it then
  // reads as 0.
  if (kp.count) {
    return Value::Int(v && v->IsKnown() ? static_cast<int64_t>(v->Length()) : 0);
  }
  if (!v || !v->IsKnown()) return Value::Zero(kp.type);
  return *v;
}

// An unknown planned value (all of it, or parts nested in it) resolved for the
// final state: the prior value at the same place, or null.
Value ResolveUnknowns(const Value& planned, const Value& prior) {
  // The type check matters because Prior hands back a null of the default type when there is no
  // prior state; returning that would put a wrongly typed value into the result.
  if (planned.IsUnknown()) {
    return prior.IsUnknown() || prior.type() != planned.type() ? Value::Null(planned.type())
                                                               : prior;
  }
  if (!planned.IsKnown() || !planned.ContainsUnknown()) return planned;
  const Type& t = planned.type();
  switch (t.kind()) {
    case Kind::kList:
    case Kind::kSet: {
      std::vector<Value> elems;
      const auto& pe = prior.Elements();
      size_t i = 0;
      // List elements pair up by index, and planned elements beyond the prior list's end resolve
      // against null. Planned [a, unknown, unknown] over prior [x, y] gives [a, y, null].
      for (const auto& e : planned.Elements()) {
        // Set elements have no position to match by.
        Value p = t.kind() == Kind::kList && i < pe.size() ? pe[i] : Value::Null(t.Element());
        elems.push_back(ResolveUnknowns(e, p));
        ++i;
      }
      return t.kind() == Kind::kList ? Value::List(t.Element(), std::move(elems))
                                     : Value::Set(t.Element(), std::move(elems));
    }
    case Kind::kMap:
    case Kind::kObject: {
      std::map<std::string, Value> entries;
      for (const auto& [k, e] : planned.Entries()) {
        entries.emplace(k, ResolveUnknowns(e, prior.GetAttr(k)));
      }
      return t.IsObject() ? Value::Object(t, std::move(entries))
                          : Value::Map(t.Element(), std::move(entries));
    }
    default:
      return planned;
  }
}

// A read of a key the schema does not have is a fault of the operation (a
// typo such as "nmae"), which must not pass as a zero value: debug builds
// stop at once; the others log it as an error, which the end-to-end fixtures
// fail a test on.
base::Result<KeyPath> ParseReadKey(const Schema& schema, const std::string& key,
                                   const char* reader) {
  // The failed result is still returned after logging, so each reader must test it and supply its
  // own fallback. Set, SetNew and ForceNew call ParseKey directly instead, because they can return
  // the error to the operation.
  auto kp = ParseKey(schema, key);
  if (!kp.ok()) {
    base::Logf("[ERROR] {} of a key the schema does not have: {}", reader, kp.error().message());
    assert(!"read of a key the schema does not have");
  }
  return kp;
}

}  // namespace

// The type is computed from the schema_ member, not from the parameter, which has been moved from
// by then. This relies on schema_ being declared before type_ in the class.
ResourceData::ResourceData(std::shared_ptr<const Schema> schema, Value prior,
                           std::optional<Value> planned)
    : schema_(std::move(schema)),
      type_(schema_->ImpliedType()),
      prior_(std::move(prior)),
      planned_(std::move(planned)) {
  if (prior_.IsKnown()) {
    id_ = prior_.GetAttr("id").AsString();
  }
  // The planned ID is only a fallback: an ID found in the prior state is kept.
  if (planned_ && planned_->IsKnown() && id_.empty()) {
    id_ = planned_->GetAttr("id").AsString();
  }
}

Value ResourceData::Prior(const std::string& attribute) const {
  return prior_.IsKnown() ? prior_.GetAttr(attribute) : Value::Null(Value().type());
}

// Layers do not fall through on null. Once a planned value exists, an attribute that is null in it
// hides the prior one, and a planned value that is null as a whole gives a default Value, not the
// prior state.
Value ResourceData::Current(const std::string& attribute) const {
  auto it = writes_.find(attribute);
  if (it != writes_.end()) return it->second;
  if (planned_) return planned_->IsKnown() ? planned_->GetAttr(attribute) : Value();
  return Prior(attribute);
}

Value ResourceData::Get(const std::string& key) const {
  auto kp = ParseReadKey(*schema_, key, "Get");
  if (!kp.ok()) return Value();
  return ReadAt(*kp, Current(kp->attribute));
}

std::pair<Value, bool> ResourceData::GetOk(const std::string& key) const {
  auto kp = ParseReadKey(*schema_, key, "GetOk");
  if (!kp.ok()) return {Value(), false};
  // The lookup is repeated because ReadAt has already turned null and unknown into a zero value,
  // which hides whether anything was there.
  std::optional<Value> v = Lookup(Current(kp->attribute), kp->steps);
  Value read = ReadAt(*kp, Current(kp->attribute));
  bool known = kp->count || (v && v->IsKnown());
  return {read, known && IsSetValue(read)};
}

// With no planned value and no write, both halves come from the prior state, so the pair shows no
// difference.
std::pair<Value, Value> ResourceData::GetChange(const std::string& key) const {
  auto kp = ParseReadKey(*schema_, key, "GetChange");
  if (!kp.ok()) return {Value(), Value()};
  return {ReadAt(*kp, Prior(kp->attribute)), ReadAt(*kp, Current(kp->attribute))};
}

bool ResourceData::HasChange(const std::string& key) const {
  auto kp = ParseReadKey(*schema_, key, "HasChange");
  if (!kp.ok()) return false;
  // Without this branch a configured false on a create would compare equal to the zero value read
  // from the absent prior state, and would be reported as unchanged.
  if (new_resource_ && !prior_.IsKnown()) {
    // During a create, whatever has a value counts as changed, so that a create
    // that ends by running its update sends every configured attribute.
    std::optional<Value> v = Lookup(Current(kp->attribute), kp->steps);
    if (v && v->IsKnown()) return true;
  }
  // Both sides are compared as read, so an unknown planned string counts as "": it differs from a
  // prior "a" but not from a prior "".
  return !Equivalent(ReadAt(*kp, Prior(kp->attribute)), ReadAt(*kp, Current(kp->attribute)));
}

// Each check comes before the assignment to writes_, so a refused value leaves earlier writes as
// they were.
base::Error ResourceData::Set(const std::string& key, Value value) {
  auto kp = ParseKey(*schema_, key);
  if (!kp.ok()) return kp.error();
  if (kp->count) {
    return base::Error::New(fmt::format("cannot set {}: it is a count", base::Quote(key)));
  }
  auto converted = ConvertTo(value, kp->type, key);
  if (!converted.ok()) return converted.error();
  // A single step names the whole attribute, so there is no surrounding value to preserve.
  if (kp->steps.size() == 1) {
    writes_.insert_or_assign(kp->attribute, std::move(*converted));
    return base::Error();
  }
  // A nested write copies the current top-level value, replaces one place in it and stores the
  // whole. Because Current looks at writes_ first, successive nested writes to one attribute build
  // on each other.
  auto replaced = ReplaceAt(Current(kp->attribute), kp->steps, *converted);
  if (!replaced.ok()) {
    return base::Error::New(
        fmt::format("cannot set {}: {}", base::Quote(key), replaced.error().message()));
  }
  writes_.insert_or_assign(kp->attribute, std::move(*replaced));
  return base::Error();
}

base::Error ResourceData::Set(const std::string& key, const std::string& v) {
  return Set(key, Value::String(v));
}
// Needed as its own overload: a string literal would otherwise pick the bool one, since pointer to
// bool is a standard conversion and ranks above building a std::string.
base::Error ResourceData::Set(const std::string& key, const char* v) {
  return Set(key, Value::String(v));
}
base::Error ResourceData::Set(const std::string& key, bool v) { return Set(key, Value::Bool(v)); }
base::Error ResourceData::Set(const std::string& key, double v) {
  return Set(key, Value::Float(v));
}
base::Error ResourceData::Set(const std::string& key, const std::vector<std::string>& v) {
  return Set(key, Value::StringList(v));
}
base::Error ResourceData::Set(const std::string& key, const base::SortedMap<std::string>& v) {
  return Set(key, Value::StringMap(v));
}

base::Error ResourceData::Set(const std::string& key, const std::vector<Record>& records) {
  auto kp = ParseKey(*schema_, key);
  if (!kp.ok()) return kp.error();
  const Type& elem = kp->type.Element();
  if (!kp->type.IsListOrSet()) {
    return base::Error::New(fmt::format("{}: a value of type {} is required, got list of records",
                                        key, kp->type.FriendlyName()));
  }
  std::vector<Value> elems;
  elems.reserve(records.size());
  // Numbers the records so that a conversion error names the element, such as "organization.1" for
  // the second one.
  size_t i = 0;
  for (const auto& r : records) {
    // Through ObjectOf and ConvertTo, so unknown keys and wrong shapes are refused.
    auto c = ConvertTo(Value::ObjectOf(r), elem, fmt::format("{}.{}", key, i++));
    // The first bad record ends the call before anything is stored, so a list is never written in
    // part.
    if (!c.ok()) return c.error();
    elems.push_back(std::move(*c));
  }
  return Set(key, kp->type.kind() == Kind::kSet ? Value::Set(elem, std::move(elems))
                                                 : Value::List(elem, std::move(elems)));
}

// Records stay unconverted in the variant until here, because their element type is known only
// from the schema.
base::Error ResourceData::Write(const AttributeWrite& write) {
  if (const auto* records = std::get_if<std::vector<Record>>(&write.value)) {
    return Set(write.key, *records);
  }
  return Set(write.key, std::get<Value>(write.value));
}

base::Error ResourceData::SetAll(const std::vector<AttributeWrite>& writes) {
  base::Error last;
  // A failed write does not stop the ones after it. An empty list returns the default Error, which
  // means success.
  for (const AttributeWrite& write : writes) last = Write(write);
  return last;
}

base::Error ResourceData::SetAllCollect(const std::vector<AttributeWrite>& writes) {
  base::ErrorList errors;
  for (const AttributeWrite& write : writes) errors.Append(Write(write));
  return errors.ToError();
}

void ResourceData::SetAllOrWarn(const std::vector<AttributeWrite>& writes) {
  for (const AttributeWrite& write : writes) {
    if (auto err = Write(write)) {
      base::Logf("[WARN] Error setting {}: {}", write.key, err.message());
    }
  }
}

void ResourceData::SetId(std::string id) { id_ = std::move(id); }

// Marks matter only in State, when the operation failed with partial mode on. Turning partial mode
// off does not clear them.
void ResourceData::SetPartial(const std::string& key) {
  auto kp = ParseReadKey(*schema_, key, "SetPartial");
  if (kp.ok()) partial_keys_.insert(kp->attribute);
}

Value ResourceData::State(bool operation_failed) const {
  // An empty ID overrides everything else, including writes and the failure rules below.
  if (id_.empty()) return Value::Null(type_);
  const bool update = prior_.IsKnown();
  const bool failed_update = operation_failed && update && !new_resource_;
  std::map<std::string, Value> attrs;
  for (const auto& [name, t] : type_.Attributes()) {
    // The ID comes from SetId or the constructor; a value written to "id" through Set is not used
    // here.
    if (name == "id") {
      attrs.emplace(name, Value::String(id_));
      continue;
    }
    Value prior = Prior(name);
    if (!prior.IsNull() && prior.type() != t) prior = Value::Null(t);
    // Tested before the writes, so an unmarked attribute loses even a value the operation set.
    // With prior size 1 and planned size 2, a failed partial update that wrote nothing gives 1
    // when size is unmarked and 2 when it is marked.
    if (operation_failed && partial_ && partial_keys_.count(name) == 0) {
      attrs.emplace(name, prior.IsNull() ? Value::Null(t) : prior);
      continue;
    }
    auto w = writes_.find(name);
    if (w != writes_.end()) {
      attrs.emplace(name, w->second);
    } else if (failed_update && !partial_) {
      // What a failed update did not write may not have reached the platform:
      // the prior value keeps the change in the next plan.
      attrs.emplace(name, prior.IsNull() ? Value::Null(t) : prior);
    } else if (planned_) {
      Value planned = planned_->IsKnown() ? planned_->GetAttr(name) : Value::Null(t);
      // Only an update may fill unknowns from the prior state; otherwise they become null.
      attrs.emplace(name, ResolveUnknowns(planned, update ? prior : Value::Null(t)));
    } else {
      attrs.emplace(name, prior.IsNull() ? Value::Null(t) : prior);
    }
  }
  return Value::Object(type_, std::move(attrs));
}

// ---- ResourceDiff ----

ResourceDiff::ResourceDiff(std::shared_ptr<const Schema> schema, Value prior, Value config,
                           Value planned)
    : schema_(std::move(schema)),
      prior_(std::move(prior)),
      config_(std::move(config)),
      planned_(std::move(planned)) {
  if (prior_.IsKnown()) id_ = prior_.GetAttr("id").AsString();
}

// Reads planned_ directly, so values placed by SetNew earlier in the hook are visible.
Value ResourceDiff::Get(const std::string& key) const {
  auto kp = ParseReadKey(*schema_, key, "Get");
  if (!kp.ok()) return Value();
  return ReadAt(*kp, planned_.GetAttr(kp->attribute));
}

std::pair<Value, bool> ResourceDiff::GetOk(const std::string& key) const {
  auto kp = ParseReadKey(*schema_, key, "GetOk");
  if (!kp.ok()) return {Value(), false};
  std::optional<Value> v = Lookup(planned_.GetAttr(kp->attribute), kp->steps);
  Value read = ReadAt(*kp, planned_.GetAttr(kp->attribute));
  return {read, (kp->count || (v && v->IsKnown())) && IsSetValue(read)};
}

std::pair<Value, Value> ResourceDiff::GetChange(const std::string& key) const {
  auto kp = ParseReadKey(*schema_, key, "GetChange");
  if (!kp.ok()) return {Value(), Value()};
  Value old_top = prior_.IsKnown() ? prior_.GetAttr(kp->attribute) : Value();
  return {ReadAt(*kp, old_top), ReadAt(*kp, planned_.GetAttr(kp->attribute))};
}

// Unlike the ResourceData version, an unknown planned value always counts as a change, and missing
// values are compared as typed nulls instead of zero values.
bool ResourceDiff::HasChange(const std::string& key) const {
  auto kp = ParseReadKey(*schema_, key, "HasChange");
  if (!kp.ok()) return false;
  Value old_top = prior_.IsKnown() ? prior_.GetAttr(kp->attribute) : Value();
  std::optional<Value> o = Lookup(old_top, kp->steps);
  std::optional<Value> n = Lookup(planned_.GetAttr(kp->attribute), kp->steps);
  if (n && n->IsUnknown()) return true;
  return !Equivalent(o ? *o : Value::Null(kp->type), n ? *n : Value::Null(kp->type));
}

bool ResourceDiff::NewValueKnown(const std::string& key) const {
  auto kp = ParseReadKey(*schema_, key, "NewValueKnown");
  if (!kp.ok()) return false;
  std::optional<Value> n = Lookup(planned_.GetAttr(kp->attribute), kp->steps);
  // A missing value counts as known, while a collection with one unknown element, such as ["a",
  // unknown], does not.
  return !n || !n->ContainsUnknown();
}

base::Error ResourceDiff::SetNew(const std::string& key, Value value) {
  auto kp = ParseKey(*schema_, key);
  if (!kp.ok()) return kp.error();
  if (kp->steps.size() != 1) {
    return base::Error::New(
        fmt::format("cannot plan {}: only top-level attributes can be set", base::Quote(key)));
  }
  if (kp->declaration == nullptr || !kp->declaration->computed) {
    return base::Error::New(fmt::format(
        "cannot plan {}: only computed attributes take planned values", base::Quote(key)));
  }
  auto converted = ConvertTo(value, kp->type, key);
  if (!converted.ok()) return converted.error();
  // The planned object is rebuilt from a copy of its entries with one replaced. The value goes
  // both into planned_, for later reads, and into new_values_, which lists just the overrides; the
  // copy must come before the move.
  std::map<std::string, Value> attrs(planned_.Entries().begin(), planned_.Entries().end());
  attrs.insert_or_assign(kp->attribute, *converted);
  planned_ = Value::Object(planned_.type(), std::move(attrs));
  new_values_.insert_or_assign(kp->attribute, std::move(*converted));
  return base::Error();
}

base::Error ResourceDiff::SetNew(const std::string& key, const std::string& v) {
  return SetNew(key, Value::String(v));
}

// Goes through SetNew, so the same limits to top-level computed attributes apply.
base::Error ResourceDiff::SetNewComputed(const std::string& key) {
  auto kp = ParseKey(*schema_, key);
  if (!kp.ok()) return kp.error();
  return SetNew(key, Value::Unknown(kp->type));
}

base::Error ResourceDiff::ForceNew(const std::string& key) {
  auto kp = ParseKey(*schema_, key);
  if (!kp.ok()) return kp.error();
  // The change is tested at the exact key, but the whole top-level attribute is recorded. Call
  // this after SetNew or SetNewComputed when they cause the change, since it looks at the planned
  // value as it stands now.
  if (!HasChange(key)) {
    return base::Error::New(
        fmt::format("cannot force replacement for {}: it has no change", base::Quote(key)));
  }
  forced_new_.insert(kp->attribute);
  return base::Error();
}

}  // namespace framework
