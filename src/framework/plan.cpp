/*
 * Works out what a resource will look like after a change, from its prior state and its
 * configuration, and which attributes force it to be replaced. PlanChange runs Planner over the
 * schema and CollectReplace over the result; when something forces replacement, the object is
 * planned again as a new one, so that unset computed values become unknown. The resource's
 * customize_diff runs next and may force replacement itself; id is settled after it, just before
 * the plan is compared with the prior state. ApplyDefaults and NormalizeForHost are separate
 * recursive passes over a schema and an object.
 */
#include "framework/plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/format.h"
#include "framework/resource_data.h"
#include "framework/value_ops.h"

namespace framework {

namespace {

// Builds the dotted keys, such as rule.0.port, that suppression rules and error messages receive;
// FormatPath's bracketed form is not used here.
std::string Join(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? name : prefix + "." + name;
}

// The text a difference-suppression rule compares.
std::string TextOf(const Value& v) {
  // Null and unknown values read as empty text, so a rule cannot tell them from an empty string.
  if (!v.IsKnown()) return "";
  switch (v.type().kind()) {
    case Kind::kBool:
      return v.AsBool() ? "true" : "false";
    case Kind::kNumber:
      return v.AsNumber().ToString();
    default:
      return v.AsString();
  }
}

// Plans objects by walking the schema, not the values. One instance may plan the same change
// several times with a different create flag; the handle from Data and the first error are kept
// between runs. Failures do not stop the walk, so a caller must look at error() before using the
// value.
class Planner {
 public:
  Planner(std::shared_ptr<const Schema> schema, const Value& prior, const Value& config)
      : schema_(std::move(schema)), prior_(prior), config_(config) {}

  const base::Error& error() const { return error_; }

  Value PlanObject(const Schema& s, const Value& prior, const Value& config,
                   const std::string& prefix, bool create) {
    std::map<std::string, Value> attrs;
    for (const auto& [name, a] : s.attributes) {
      // An object that is not there reads as one whose attributes are all null, so new nested
      // blocks take the same route as existing ones.
      Value p = prior.IsKnown() ? prior.GetAttr(name) : Value::Null(a.ImpliedType());
      Value c = config.IsKnown() ? config.GetAttr(name) : Value::Null(a.ImpliedType());
      attrs.emplace(name, PlanAttribute(a, p, c, Join(prefix, name), create));
    }
    return Value::Object(s.ImpliedType(), std::move(attrs));
  }

 private:
  Value PlanAttribute(const Attribute& a, const Value& prior, const Value& config,
                      const std::string& key, bool create) {
    const Type t = a.ImpliedType();
    // An unknown configured value stays unknown: neither the default nor the prior value may stand
    // in for something the user did set.
    if (config.IsUnknown()) return Value::Unknown(t);
    Value v = config;
    // The host cannot leave a block out, only send none of it: for a computed
    // block, none configured means "not set".
    bool set = config.IsKnown() && !(a.IsNestedBlock() && a.computed && config.Length() == 0);
    if (!set) {
      // An unset attribute takes its default first. Only when that is null does the computed rule
      // below apply.
      auto d = DefaultOf(a);
      if (!d.ok()) {
        Fail(fmt::format("error getting default for {}: {}", base::Quote(key), d.error().message()));
        return Value::Null(t);
      }
      if (!d->IsNull()) {
        auto c = ConvertTo(*d, t, "");
        if (!c.ok()) {
          Fail(fmt::format("error setting default for {}: {}", base::Quote(key),
                           c.error().message()));
          return Value::Null(t);
        }
        v = *c;
        set = true;
      }
    }
    if (!set) {
      // For a computed attribute with prior value "x" and nothing configured, an update keeps "x",
      // while a create or replacement plans unknown. An attribute that is not computed goes to
      // null, which removes the old value.
      if (a.computed) return create ? Value::Unknown(t) : (prior.IsNull() ? Value::Null(t) : prior);
      return Value::Null(t);
    }
    switch (a.type) {
      case ValueType::kList:
      case ValueType::kSet:
        return a.block ? PlanBlocks(a, prior, v, key, create) : PlanElements(a, prior, v, key);
      case ValueType::kMap:
        return PlanMap(a, prior, v, key);
      default:
        // Normalising comes first, so the suppression rule compares the prior value with the text
        // that would be stored, not with the raw configuration.
        return Suppress(a, a.diff_suppress, prior, Normalise(a, v, key), key);
    }
  }

  // The state function's text, read back as the attribute's type.
  Value Normalise(const Attribute& a, const Value& v, const std::string& key) {
    // A state function's text that cannot be converted back to the value's type is dropped and the
    // configured value kept; this is not an error.
    if (!a.state_func || !v.IsKnown()) return v;
    auto c = ConvertTo(Value::String(a.state_func(v)), v.type(), key);
    return c.ok() ? *c : v;
  }

  Value Suppress(const Attribute& a, const DiffSuppressFunc& f, const Value& prior, const Value& v,
                 const std::string& key) {
    // Unknown values on either side bypass the rule, but a null prior is still put to it as empty
    // text. Returning prior instead of v is what makes the difference disappear from the plan.
    if (!f || !v.IsKnown() || prior.IsUnknown()) return v;
    (void)a;
    return f(key, TextOf(prior), TextOf(v), Data()) ? prior : v;
  }

  Value PlanElements(const Attribute& a, const Value& prior, const Value& config,
                     const std::string& key) {
    const Attribute* ea = a.ElementAttribute();
    // Elements of plain lists and sets are only normalised, never suppressed, so without a state
    // function the configuration passes through as it is.
    if (!ea->state_func) return config;
    std::vector<Value> elems;
    size_t i = 0;
    for (const auto& e : config.Elements()) {
      elems.push_back(Normalise(*ea, e, Join(key, std::to_string(i++))));
    }
    (void)prior;
    const Type& et = config.type().Element();
    return a.type == ValueType::kSet ? Value::Set(et, std::move(elems))
                                     : Value::List(et, std::move(elems));
  }

  Value PlanMap(const Attribute& a, const Value& prior, const Value& config,
                const std::string& key) {
    const Attribute* ea = a.ElementAttribute();
    // The map's own rule takes precedence over the one on its element; whichever is chosen is
    // asked once for each entry, with a key such as tags.owner.
    const DiffSuppressFunc& f = a.diff_suppress ? a.diff_suppress : ea->diff_suppress;
    if (!f && !ea->state_func) return config;  // nothing to normalise, however large
    std::map<std::string, Value> entries;
    for (const auto& [k, e] : config.Entries()) {
      Value p = prior.IsKnown() ? prior.GetAttr(k) : Value::Null(config.type().Element());
      std::string ek = Join(key, k);
      entries.emplace(k, Suppress(*ea, f, p, Normalise(*ea, e, ek), ek));
    }
    if (f && prior.IsKnown()) {
      // An entry dropped from the configuration stays when the rule calls "" equal.
      for (const auto& [k, p] : prior.Entries()) {
        // The rule sees the prior text against "". When it accepts, the prior entry is put back
        // into the plan, so its absence from the configuration does not count as a removal.
        if (entries.count(k) == 0 && f(Join(key, k), TextOf(p), "", Data())) entries.emplace(k, p);
      }
    }
    return Value::Map(config.type().Element(), std::move(entries));
  }

  Value PlanBlocks(const Attribute& a, const Value& prior, const Value& config,
                   const std::string& key, bool create) {
    const Type& et = config.type().Element();
    std::vector<Value> elems;
    if (a.type == ValueType::kList) {
      const auto& pe = prior.Elements();
      size_t i = 0;
      for (const auto& e : config.Elements()) {
        if (!e.IsKnown()) {
          elems.push_back(e);
        } else {
          // List blocks are matched by position. With two prior blocks and three configured ones,
          // the third has a null prior and is planned as new, so its unset computed attributes
          // become unknown. On create no prior block is used at all.
          Value p = !create && i < pe.size() ? pe[i] : Value::Null(et);
          elems.push_back(
              PlanObject(*a.block, p, e, Join(key, std::to_string(i)), create || p.IsNull()));
        }
        // Unknown elements advance the index too, or later blocks would be paired with the wrong
        // prior ones.
        ++i;
      }
      return Value::List(et, std::move(elems));
    }
    // Sets: elements are matched with prior ones by their hash, and configured
    // elements with one hash count once.
    std::map<int, Value> prior_by_hash;
    // Left empty on create, so that every element is planned as new.
    if (!create) {
      for (const auto& p : prior.Elements()) prior_by_hash.emplace(HashElement(a, p), p);
    }
    std::set<int> seen;
    for (const auto& e : config.Elements()) {
      // An unknown element has no contents to hash, so it is passed on before matching and is
      // never dropped as a duplicate.
      if (!e.IsKnown()) {
        elems.push_back(e);
        continue;
      }
      int h = HashElement(a, e);
      if (!seen.insert(h).second) continue;
      auto it = prior_by_hash.find(h);
      // An element whose hash has no prior match is planned as new, even if it is an edited
      // version of an old one. Its key uses the hash in place of a position.
      Value p = it != prior_by_hash.end() ? it->second : Value::Null(et);
      elems.push_back(
          PlanObject(*a.block, p, e, Join(key, std::to_string(h)), create || p.IsNull()));
    }
    return Value::Set(et, std::move(elems));
  }

  // Difference suppression rules receive a handle over the prior state and the
  // configuration, made once per plan.
  const ResourceData& Data() {
    if (!data_) data_ = std::make_unique<ResourceData>(schema_, prior_, config_);
    return *data_;
  }

  void Fail(std::string message) {
    // Only the first failure is kept; later ones are ignored.
    if (!error_) error_ = base::Error::New(std::move(message));
  }

  std::shared_ptr<const Schema> schema_;
  Value prior_;
  Value config_;
  std::unique_ptr<ResourceData> data_;
  base::Error error_;
};

// The attributes whose change forces replacement. Inside a set there is no
// element key the host could follow, so the set attribute itself is named.
void CollectReplace(const Schema& s, const Value& prior, const Value& planned,
                    const AttributePath& path, const AttributePath* set_anchor,
                    std::vector<AttributePath>& out) {
  // Compares both objects attribute by attribute and appends to out. A force_new attribute ends
  // the descent at that point, while other differing list and set blocks are searched for
  // force_new attributes inside them.
  for (const auto& [name, a] : s.attributes) {
    Value p = prior.IsKnown() ? prior.GetAttr(name) : Value::Null(a.ImpliedType());
    Value n = planned.IsKnown() ? planned.GetAttr(name) : Value::Null(a.ImpliedType());
    if (Equivalent(p, n)) continue;
    AttributePath ap = path;
    ap.push_back(PathStep::Attribute(name));
    if (a.force_new) {
      out.push_back(set_anchor != nullptr ? *set_anchor : ap);
      continue;
    }
    if (!a.block || a.type == ValueType::kMap) continue;
    const Type et = a.ImpliedType().Element();
    if (a.type == ValueType::kList) {
      const auto& pe = p.Elements();
      const auto& ne = n.Elements();
      // Runs to the longer of the two lists, so an added or removed block is compared with null.
      // Going from two blocks to three, index 2 pairs null with the new block, and a force_new
      // attribute set in it forces replacement.
      for (size_t i = 0; i < std::max(pe.size(), ne.size()); ++i) {
        AttributePath ep = ap;
        ep.push_back(PathStep::Index(static_cast<int64_t>(i)));
        CollectReplace(*a.block, i < pe.size() ? pe[i] : Value::Null(et),
                       i < ne.size() ? ne[i] : Value::Null(et), ep, set_anchor, out);
      }
    } else {
      // The outermost set wins: a set nested in another keeps the anchor it was given.
      const AttributePath& anchor = set_anchor != nullptr ? *set_anchor : ap;
      std::map<int, Value> prior_by_hash;
      for (const auto& e : p.Elements()) prior_by_hash.emplace(HashElement(a, e), e);
      std::set<int> matched;
      for (const auto& e : n.Elements()) {
        int h = HashElement(a, e);
        auto it = prior_by_hash.find(h);
        Value pe = it != prior_by_hash.end() ? it->second : Value::Null(et);
        if (it != prior_by_hash.end()) matched.insert(h);
        CollectReplace(*a.block, pe, e, ap, &anchor, out);
      }
      // Prior elements that no planned element matched are being removed, which counts as a change
      // of their force_new attributes.
      for (const auto& [h, e] : prior_by_hash) {
        if (matched.count(h) == 0) CollectReplace(*a.block, e, Value::Null(et), ap, &anchor, out);
      }
    }
  }
}

// Cut back to the last attribute name, without duplicates, in first-seen order.
std::vector<AttributePath> CutAndDedupe(const std::vector<AttributePath>& paths) {
  // Duplicates are normal here: each changed element of a set adds the same anchor, and
  // customize_diff may name an attribute that was already found.
  std::vector<AttributePath> out;
  for (AttributePath p : paths) {
    while (!p.empty() && p.back().kind != PathStep::Kind::kAttributeName) p.pop_back();
    if (p.empty()) continue;
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
  }
  return out;
}

Value WithAttribute(const Value& object, const std::string& name, Value v) {
  // Works on a copy of the entries and leaves the object passed in unchanged.
  std::map<std::string, Value> attrs(object.Entries().begin(), object.Entries().end());
  attrs.insert_or_assign(name, std::move(v));
  return Value::Object(object.type(), std::move(attrs));
}

}  // namespace

base::Result<PlanResult> PlanChange(const Resource& resource,
                                    const std::shared_ptr<const Schema>& schema, const Value& prior,
                                    const Value& config, const Meta& meta) {
  // Having no known prior object is what makes this a create.
  const bool create = !prior.IsKnown();
  Planner planner(schema, prior, config);
  PlanResult result;
  Value planned = planner.PlanObject(*schema, prior, config, "", create);
  // After a failure the plan holds nulls in place of the failed attributes, so it must not be used
  // further.
  if (planner.error()) return planner.error();

  std::vector<AttributePath> replace_paths;
  bool replace = false;
  if (!create) {
    CollectReplace(*schema, prior, planned, {}, nullptr, replace_paths);
    if (!replace_paths.empty()) {
      // The plan describes the new object the replacement creates.
      replace = true;
      planned = planner.PlanObject(*schema, prior, config, "", true);
      // The paths are gathered afresh because the second plan can differ from prior in more
      // places, such as a computed force_new attribute that was kept before and is unknown now.
      replace_paths.clear();
      CollectReplace(*schema, prior, planned, {}, nullptr, replace_paths);
    }
  }

  if (resource.customize_diff) {
    ResourceDiff diff(schema, prior, config, planned);
    if (base::Error err = resource.customize_diff(diff, meta)) return err;
    planned = diff.Planned();
    // Replacement asked for by customize_diff alone means the plan was still made as an update. It
    // is made again as a create, and the values the function set are laid over it, since the new
    // plan knows nothing of them. The function is not called a second time.
    if (!create && !replace && !diff.ForcedNew().empty()) {
      replace = true;
      planned = planner.PlanObject(*schema, prior, config, "", true);
      for (const auto& [name, v] : diff.NewValues()) planned = WithAttribute(planned, name, v);
    }
    for (const auto& name : diff.ForcedNew()) replace_paths.push_back({PathStep::Attribute(name)});
  }

  // The identifier is the platform's: known only for an in-place update.
  planned = WithAttribute(planned, "id",
                          create || replace ? Value::Unknown(Type::String())
                                            : prior.GetAttr("id"));

  // The id is already in place, so in an in-place update it equals the prior one and cannot count
  // as a change by itself.
  result.changed = create || !Equivalent(prior, planned);
  if (!result.changed) {
    // An unchanged plan returns the prior value itself, not the planned one that was merely found
    // equivalent.
    result.planned = prior;
    return result;
  }
  // Creates skipped the earlier collection. With a single force_new attribute name set,
  // requires_replace becomes name and id, while replace stays false.
  if (create) CollectReplace(*schema, prior, planned, {}, nullptr, replace_paths);
  result.replace = replace;
  result.requires_replace = CutAndDedupe(replace_paths);
  Value id = planned.GetAttr("id");
  // A new object gets a new id, so id joins the list whenever anything else is on it or the id is
  // unknown, but only once.
  if (!result.requires_replace.empty() || !id.IsKnown()) {
    AttributePath id_path{PathStep::Attribute("id")};
    if (std::find(result.requires_replace.begin(), result.requires_replace.end(), id_path) ==
        result.requires_replace.end()) {
      result.requires_replace.push_back(id_path);
    }
  }
  result.planned = NormalizeForHost(*schema, planned);
  return result;
}

namespace {

void ApplyDefaultsInto(const Schema& schema, const Value& object, bool nested,
                       const std::string& prefix, DefaultsResult& out, Value& result) {
  // Starts from a copy of the entries and assigns result only at the end. Failing to get a default
  // stops the whole pass and leaves result unassigned; failing to convert one is recorded, the
  // attribute stays null and the pass goes on.
  std::map<std::string, Value> attrs(object.Entries().begin(), object.Entries().end());
  for (const auto& [name, a] : schema.attributes) {
    const std::string key = Join(prefix, name);
    Value v = object.GetAttr(name);
    // Deprecated attributes get no default and stay null.
    if (v.IsNull() && a.deprecated.empty()) {
      auto d = DefaultOf(a);
      if (!d.ok()) {
        out.getting_error = base::Error::New(
            fmt::format("error getting default for {}: {}", base::Quote(key), d.error().message()));
        return;
      }
      if (d->IsNull()) continue;
      auto c = ConvertTo(*d, a.ImpliedType(), "");
      if (!c.ok()) {
        out.setting_errors.push_back(base::Error::New(fmt::format(
            "error setting default for {}: {}", base::Quote(key), c.error().message())));
        continue;
      }
      attrs.insert_or_assign(name, *c);
    } else if (nested && a.block && v.IsKnown() && a.type != ValueType::kMap) {
      std::vector<Value> elems;
      size_t i = 0;
      for (const auto& e : v.Elements()) {
        if (!e.IsKnown()) {
          elems.push_back(e);
          ++i;
          continue;
        }
        Value inner;
        ApplyDefaultsInto(*a.block, e, nested, Join(key, std::to_string(i++)), out, inner);
        // The inner object was not assigned in this case, so it must not be added to the elements.
        if (out.getting_error) return;
        elems.push_back(inner);
      }
      const Type& et = v.type().Element();
      attrs.insert_or_assign(name, a.type == ValueType::kSet ? Value::Set(et, std::move(elems))
                                                             : Value::List(et, std::move(elems)));
    }
  }
  result = Value::Object(object.type(), std::move(attrs));
}

}  // namespace

DefaultsResult ApplyDefaults(const Schema& schema, const Value& object, bool nested) {
  DefaultsResult out;
  // A null or unknown object has no attributes to fill and comes back as it is.
  if (!object.IsKnown()) {
    out.value = object;
    return out;
  }
  ApplyDefaultsInto(schema, object, nested, "", out, out.value);
  return out;
}

Value NormalizeForHost(const Schema& schema, const Value& object) {
  if (!object.IsKnown()) return object;
  std::map<std::string, Value> attrs(object.Entries().begin(), object.Entries().end());
  bool touched = false;
  for (const auto& [name, a] : schema.attributes) {
    if (!a.IsNestedBlock()) continue;
    Value v = object.GetAttr(name);
    // Unknown blocks stay unknown. Any other nested block, a null one included, is rebuilt as a
    // list or set value, so none is left null for the host.
    if (v.IsUnknown()) continue;
    const Type et = a.ImpliedType().Element();
    std::vector<Value> elems;
    for (const auto& e : v.Elements()) elems.push_back(NormalizeForHost(*a.block, e));
    attrs.insert_or_assign(name, a.type == ValueType::kSet ? Value::Set(et, std::move(elems))
                                                           : Value::List(et, std::move(elems)));
    touched = true;
  }
  // An object in which no block was rebuilt is returned as it came.
  return touched ? Value::Object(object.type(), std::move(attrs)) : object;
}

}  // namespace framework
