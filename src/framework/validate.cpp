#include "framework/validate.h"

#include <fmt/format.h>

#include "base/format.h"
#include "framework/value_ops.h"

namespace framework {

namespace {

// Why `n` cannot be the value of an integer attribute, or empty when it can:
// the operations read integers as 64-bit, and a number beyond that range
// would reach them saturated, NaN as 0.
std::string IntegerProblem(const Number& n) {
  if (n.IsInt()) return "";
  if (!n.IsWhole()) return "must be a whole number, got " + n.ToString();
  return "must be a whole number from -9223372036854775808 to 9223372036854775807, got " +
         n.ToString();
}

class Validator {
 public:
  Validator(const Schema& top, const Value& config) : top_(top), config_(config) {}

  Diagnostics Run() {
    Block(top_, config_, "");
    return std::move(diags_);
  }

 private:
  bool Full() const { return diags_.size() >= kMaxDiagnostics; }
  // The cap is enforced here, so callers may add freely; their own Full checks only save walking
  // further. Warnings count towards the cap as well as errors.
  void Add(Diagnostic d) {
    if (!Full()) diags_.push_back(std::move(d));
  }
  void Error(std::string text) { Add(ErrorDiagnostic(base::Error::New(std::move(text)))); }
  void Warning(const std::string& text) { Add(WarningDiagnostic(text)); }

  // Keys are dotted from the top level down: prefix "rule.0" and name "port" give "rule.0.port",
  // while an empty prefix leaves the bare name.
  static std::string Key(const std::string& prefix, const std::string& name) {
    return prefix.empty() ? name : prefix + "." + name;
  }

  // Goes by the schema's attributes, not the object's. When the object is not known, each
  // attribute is taken as null, so defaults and required fields are still checked.
  void Block(const Schema& s, const Value& object, const std::string& prefix) {
    for (const auto& [name, a] : s.attributes) {
      Value raw = object.IsKnown() ? object.GetAttr(name) : Value::Null(a.ImpliedType());
      Attr(a, raw, Key(prefix, name));
    }
  }

  // The host cannot leave a nested block out, only send none of it.
  static bool IsSet(const Attribute& a, const Value& raw) {
    // An unknown value must be ruled out before Length is asked for. An empty list counts as unset
    // only for a nested block; for an ordinary attribute it is a set value.
    if (raw.IsUnknown()) return true;
    if (raw.IsNull()) return false;
    return !(a.IsNestedBlock() && raw.Length() == 0);
  }

  // An unset attribute continues with its default, which then passes the same shape checks and
  // rule as a configured value. The computed-only, conflict and deprecation checks apply only to
  // values that were set.
  void Attr(const Attribute& a, Value raw, const std::string& key) {
    if (!IsSet(a, raw)) {
      auto d = DefaultOf(a);
      if (!d.ok()) {
        Error(fmt::format("{}: error loading default: {}", base::Quote(key), d.error().message()));
        return;
      }
      if (d->IsNull()) {
        if (a.required) Error(fmt::format("{}: required field is not set", base::Quote(key)));
        return;
      }
      // Brings the default to the attribute's implied type, so the checks below see it in the form
      // a configured value would have.
      auto c = ConvertTo(*d, a.ImpliedType(), key);
      if (!c.ok()) {
        Error(c.error().message());
        return;
      }
      raw = *c;
    } else {
      if (a.IsComputedOnly()) {
        Error(fmt::format("{}: this field cannot be set", base::Quote(key)));
        return;
      }
      // The first conflict found ends the checks of this attribute, so it gets one conflict error
      // however many others are set.
      for (const auto& other : a.conflicts_with) {
        if (ConflictingIsSet(other)) {
          Error(fmt::format("{}: conflicts with {}", base::Quote(key), other));
          return;
        }
      }
      if (!a.deprecated.empty()) {
        Warning(fmt::format("{}: [DEPRECATED] {}", base::Quote(key), a.deprecated));
      }
    }
    if (raw.IsUnknown()) return;
    Shape(a, raw, key);
  }

  // The other key is resolved from the top of the configuration, not relative to the current
  // block. A key that does not parse or leads to no value counts as unset.
  bool ConflictingIsSet(const std::string& other) const {
    auto kp = ParseKey(top_, other);
    if (!kp.ok()) return false;
    std::optional<Value> v = Lookup(config_.GetAttr(kp->attribute), kp->steps);
    // A value still unknown may yet turn out unset.
    return v && v->IsKnown();
  }

  // Lists and sets are interchangeable here, as are maps and objects. A wrong kind or item count
  // returns early, so neither the elements nor the rule are looked at.
  void Shape(const Attribute& a, const Value& raw, const std::string& key) {
    const Kind kind = raw.type().kind();
    switch (a.type) {
      case ValueType::kList:
      case ValueType::kSet: {
        if (kind != Kind::kList && kind != Kind::kSet) {
          Error(fmt::format("{}: should be a list", key));
          return;
        }
        const int n = static_cast<int>(raw.Length());
        // A limit of zero means no limit. With a maximum of 2, a list of 3 is reported and a list
        // of 2 passes.
        if (a.max_items > 0 && n > a.max_items) {
          Error(fmt::format("{}: attribute supports {} item maximum, config has {} declared", key,
                            a.max_items, n));
          return;
        }
        if (a.min_items > 0 && n < a.min_items) {
          Error(fmt::format("{}: attribute supports {} item as a minimum, config has {} declared",
                            key, a.min_items, n));
          return;
        }
        size_t i = 0;
        for (const auto& e : raw.Elements()) {
          if (Full()) return;
          // The index advances before unknown elements are skipped, so keys keep true positions:
          // after an unknown first element the second is still "key.1".
          std::string ek = Key(key, std::to_string(i++));
          if (e.IsUnknown()) continue;
          if (a.block) {
            Block(*a.block, e, ek);
          } else {
            Element(*a.ElementAttribute(), e, ek);
          }
        }
        break;
      }
      case ValueType::kMap: {
        if (kind != Kind::kMap && kind != Kind::kObject) {
          Error(fmt::format("{}: should be a map", key));
          return;
        }
        for (const auto& [k, e] : raw.Entries()) {
          if (Full()) return;
          if (e.IsUnknown() || e.IsNull()) continue;
          Element(*a.ElementAttribute(), e, Key(key, k));
        }
        break;
      }
      default:
        if (!Primitive(a, raw, key)) return;
        break;
    }
    // Runs after the elements were checked, and also when some of them failed, since Element
    // reports errors without returning a result.
    RunRule(a, raw, key);
  }

  void Element(const Attribute& ea, const Value& e, const std::string& key) {
    if (e.IsNull()) return;
    if (!Primitive(ea, e, key)) return;
    RunRule(ea, e, key);
  }

  // Shape checks of a single value; false when it failed.
  bool Primitive(const Attribute& a, const Value& raw, const std::string& key) {
    const Kind kind = raw.type().kind();
    if (kind == Kind::kList || kind == Kind::kSet) {
      Error(fmt::format("{} must be a single value, not a list", key));
      return false;
    }
    if (kind == Kind::kMap || kind == Kind::kObject) {
      Error(fmt::format("{} must be a single value, not a map", key));
      return false;
    }
    if (a.type == ValueType::kInt && kind == Kind::kNumber) {
      if (std::string problem = IntegerProblem(raw.AsNumber()); !problem.empty()) {
        Error(fmt::format("{}: {}", key, problem));
        return false;
      }
    }
    return true;
  }

  // Rules see only values with no unknown part. A list with one unknown element skips its own
  // rule, though its known elements have already had theirs.
  void RunRule(const Attribute& a, const Value& raw, const std::string& key) {
    if (!a.validate || !raw.IsWhollyKnown()) return;
    ValidationResult r = a.validate(raw, key);
    for (auto& w : r.warnings) Warning(std::move(w));
    for (const auto& e : r.errors) Add(ErrorDiagnostic(e));
  }

  const Schema& top_;
  const Value& config_;
  Diagnostics diags_;
};

// Whether an attribute holds integers anywhere: itself, its elements or the
// attributes of its nested block.
bool HoldsIntegers(const Attribute& a) {
  if (a.type == ValueType::kInt) return true;
  if (a.block) {
    for (const auto& [name, inner] : a.block->attributes) {
      if (HoldsIntegers(inner)) return true;
    }
    return false;
  }
  const Attribute* element = a.ElementAttribute();
  return element != nullptr && HoldsIntegers(*element);
}

class IntegerChecker {
 public:
  Diagnostics Run(const Schema& schema, const Value& object) {
    AttributePath path;
    Block(schema, object, path, "");
    return std::move(diags_);
  }

 private:
  bool Full() const { return diags_.size() >= kMaxDiagnostics; }
  void Add(const AttributePath& path, std::string text) {
    if (!Full()) diags_.push_back(ErrorDiagnostic(ErrorAt(path, std::move(text))));
  }
  static std::string Key(const std::string& prefix, const std::string& step) {
    return prefix.empty() ? step : prefix + "." + step;
  }

  void Block(const Schema& s, const Value& object, AttributePath& path, const std::string& prefix) {
    if (!object.IsKnown()) return;
    for (const auto& [name, a] : s.attributes) {
      if (!HoldsIntegers(a)) continue;
      path.push_back(PathStep::Attribute(name));
      Attr(a, object.GetAttr(name), path, Key(prefix, name));
      path.pop_back();
    }
  }

  void Attr(const Attribute& a, const Value& v, AttributePath& path, const std::string& key) {
    if (!v.IsKnown() || Full()) return;
    switch (a.type) {
      case ValueType::kList:
      case ValueType::kSet: {
        // A set's element has no key of its own: its path ends at the set.
        const bool list = v.type().kind() == Kind::kList;
        size_t i = 0;
        for (const auto& e : v.Elements()) {
          if (list) path.push_back(PathStep::Index(static_cast<int64_t>(i)));
          const std::string ek = Key(key, std::to_string(i++));
          if (a.block) {
            Block(*a.block, e, path, ek);
          } else {
            Attr(*a.ElementAttribute(), e, path, ek);
          }
          if (list) path.pop_back();
        }
        return;
      }
      case ValueType::kMap: {
        // A map of nested blocks reaches the host as a map of strings.
        const Attribute* element = a.ElementAttribute();
        if (element == nullptr) return;
        for (const auto& [k, e] : v.Entries()) {
          path.push_back(PathStep::Key(k));
          Attr(*element, e, path, Key(key, k));
          path.pop_back();
        }
        return;
      }
      case ValueType::kInt:
        Integer(a, v, path, key);
        return;
      default:
        return;
    }
  }

  void Integer(const Attribute& a, const Value& v, const AttributePath& path,
               const std::string& key) {
    if (v.type().kind() != Kind::kNumber) return;
    if (std::string problem = IntegerProblem(v.AsNumber()); !problem.empty()) {
      Add(path, fmt::format("{}: {}", key, problem));
      return;
    }
    if (!a.validate) return;
    for (const auto& e : a.validate(v, key).errors) Add(path, e.message());
  }

  Diagnostics diags_;
};

// The path is shared by the whole recursion, so each push is matched by a pop before the next
// element, and the early return in the loop comes before the push. An error takes the path as it
// stands at that moment.
void NullElements(const Value& v, AttributePath& path, Diagnostics& out) {
  if (!v.IsKnown() || out.size() >= kMaxDiagnostics) return;
  switch (v.type().kind()) {
    case Kind::kList:
    case Kind::kSet: {
      const bool list = v.type().kind() == Kind::kList;
      int64_t i = 0;
      for (const auto& e : v.Elements()) {
        if (out.size() >= kMaxDiagnostics) return;
        if (list) path.push_back(PathStep::Index(i));
        if (e.IsNull()) {
          out.push_back(ErrorDiagnostic(ErrorAt(path, "Null value found in list"),
                                        "Null values are not allowed for this attribute value."));
        } else {
          NullElements(e, path, out);
        }
        if (list) path.pop_back();
        ++i;
      }
      return;
    }
    case Kind::kMap:
      // A map entry may be null; only lists inside it are checked, so maps of
      // primitives (config vars: thousands of entries) need no walk.
      if (v.type().Element().IsPrimitive()) return;
      for (const auto& [k, e] : v.Entries()) {
        path.push_back(PathStep::Key(k));
        NullElements(e, path, out);
        path.pop_back();
      }
      return;
    case Kind::kObject:
      for (const auto& [k, e] : v.Entries()) {
        path.push_back(PathStep::Attribute(k));
        NullElements(e, path, out);
        path.pop_back();
      }
      return;
    default:
      return;
  }
}

}  // namespace

Diagnostics ValidateConfig(const Schema& schema, const Value& config) {
  return Validator(schema, config).Run();
}

Diagnostics CheckIntegers(const Schema& schema, const Value& value) {
  return IntegerChecker().Run(schema, value);
}

Diagnostics CheckNullElements(const Value& value) {
  Diagnostics out;
  AttributePath path;
  NullElements(value, path, out);
  return out;
}

}  // namespace framework
