/*
 * Works on trees of typed values by recursion, returning new values and leaving the inputs as they
 * were. Equivalent, IsZeroEquivalent and IsSetValue lean on one another to read a null as its
 * type's zero without normalised copies, except for sets, which go through NullsAsZero. ConvertTo
 * rebuilds a tree in another type and carries the path walked so far into its errors. ParseKey
 * turns a dotted key into steps checked against the schema; Lookup and ReplaceAt follow such steps
 * from index 1, because the caller already holds the top-level attribute's value.
 */
#include "framework/value_ops.h"

#include <fmt/format.h>

#include "base/format.h"
#include "framework/value_internal.h"

namespace framework {

// Recurses through containers and hands known primitives back as they are. Nulls are replaced, not
// dropped, so the list [null, "a"] becomes ["", "a"] and keeps its length.
Value NullsAsZero(const Value& v) {
  if (v.IsUnknown()) return v;
  if (v.IsNull()) return Value::Zero(v.type());
  switch (v.type().kind()) {
    case Kind::kList: {
      std::vector<Value> elems;
      elems.reserve(v.Elements().size());
      for (const auto& e : v.Elements()) elems.push_back(NullsAsZero(e));
      return Value::List(v.type().Element(), std::move(elems));
    }
    case Kind::kSet: {
      std::vector<Value> elems;
      elems.reserve(v.Elements().size());
      for (const auto& e : v.Elements()) elems.push_back(NullsAsZero(e));
      // Value::Set orders the replaced elements afresh and merges those that have become alike:
      // {null, ""} comes out as {""}.
      return Value::Set(v.type().Element(), std::move(elems));
    }
    case Kind::kMap: {
      std::map<std::string, Value> entries;
      for (const auto& [k, e] : v.Entries()) entries.emplace(k, NullsAsZero(e));
      return Value::Map(v.type().Element(), std::move(entries));
    }
    case Kind::kObject: {
      std::map<std::string, Value> attrs;
      for (const auto& [k, e] : v.Entries()) attrs.emplace(k, NullsAsZero(e));
      return Value::Object(v.type(), std::move(attrs));
    }
    default:
      return v;
  }
}

namespace {

// Whether a known value equals its type's zero value once nulls inside it read
// as zero values.
bool IsZeroEquivalent(const Value& v) {
  if (v.IsNull()) return true;
  if (v.IsUnknown()) return false;
  switch (v.type().kind()) {
    // Judged attribute by attribute at any depth, so {a = null, b = 0} counts as zero, while a
    // single unknown attribute makes the object differ from zero.
    case Kind::kObject:
      for (const auto& [k, e] : v.Entries()) {
        if (!IsZeroEquivalent(e)) return false;
      }
      return true;
    default:
      // A collection is zero only when it is empty: a list holding one null has length 1 and so is
      // not equivalent to a null list.
      return !IsSetValue(v);
  }
}

// Two maps of strings in their encoded form, compared entry by entry over the
// bytes, with the same rules as below (a null entry reads as "").
bool PackedEquivalent(const PackedStringMap& x, const PackedStringMap& y) {
  // A null entry still counts as an entry, so {"a" = null} and {} differ, as they do for maps that
  // are not packed.
  if (x.count != y.count) return false;
  // The encoder's form gives equal maps equal bytes. Differing bytes prove nothing yet, since null
  // and "" are encoded differently but must compare as the same.
  if (x.bytes == y.bytes) return true;
  PackedCursor i(x), j(y);
  PackedEntry a, b;
  // Both cursors yield ascending keys and the counts are equal, so one step on each side pairs the
  // entries and the first differing key settles it.
  while (i.Next(a) && j.Next(b)) {
    if (a.key != b.key) return false;
    if (a.kind == b.kind && a.text == b.text) continue;
    // An unknown's text is empty too, so without this test it would pass for a null or "" in the
    // text comparison below.
    if (a.kind == PackedEntry::Kind::kUnknown || b.kind == PackedEntry::Kind::kUnknown) {
      return false;
    }
    if (a.text != b.text) return false;  // a null entry's text is empty
  }
  return true;
}

}  // namespace

// Compares in place rather than through NullsAsZero copies: plans compare whole
// states, and states can hold maps of thousands of entries.
bool Equivalent(const Value& a, const Value& b) {
  // Besides being the quick way out, this is what makes two equal unknowns equivalent; from here
  // on an unknown on either side means a difference.
  if (a == b) return true;
  if (a.IsUnknown() || b.IsUnknown()) return false;
  if (a.IsNull()) return IsZeroEquivalent(b);
  if (b.IsNull()) return IsZeroEquivalent(a);
  const Kind kind = a.type().kind();
  if (kind != b.type().kind()) return false;
  switch (kind) {
    case Kind::kList: {
      const auto& x = a.Elements();
      const auto& y = b.Elements();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!Equivalent(x[i], y[i])) return false;
      }
      return true;
    }
    case Kind::kSet:
      // Zero values can reorder a set's elements: compare normalised copies.
      return NullsAsZero(a) == NullsAsZero(b);
    case Kind::kMap:
      // Staying on the bytes avoids building the entries of both maps. When just one side is
      // packed, the comparison falls through to Entries, which gives the same answer.
      if (const PackedStringMap* px = ValueInternals::Packed(a)) {
        if (const PackedStringMap* py = ValueInternals::Packed(b)) {
          return PackedEquivalent(*px, *py);
        }
      }
      [[fallthrough]];
    case Kind::kObject: {
      const auto& x = a.Entries();
      const auto& y = b.Entries();
      // With equal sizes the loop can advance both iterators while testing only one for the end.
      if (x.size() != y.size()) return false;
      auto i = x.begin();
      auto j = y.begin();
      for (; i != x.end(); ++i, ++j) {
        if (i->first != j->first || !Equivalent(i->second, j->second)) return false;
      }
      return true;
    }
    default:
      return false;  // equal primitives were caught by ==
  }
}

bool IsSetValue(const Value& v) {
  if (!v.IsKnown()) return false;
  switch (v.type().kind()) {
    case Kind::kBool:
      return v.AsBool();
    case Kind::kNumber:
      return !(v.AsNumber() == Number::Int(0));
    case Kind::kString:
      return !v.AsString().empty();
    case Kind::kList:
    case Kind::kSet:
    case Kind::kMap:
      return v.Length() > 0;
    case Kind::kObject:
      // An object has no length or single value to go by. Going through Equivalent lets nulls
      // inside read as zeros, so {a = null} and {a = ""} are both unset.
      return !Equivalent(v, Value::Zero(v.type()));
    case Kind::kInvalid:
      break;
  }
  return false;
}

namespace {

base::Error Problem(const std::string& what, std::string message) {
  return base::Error::New(what.empty() ? std::move(message) : what + ": " + message);
}

base::Error ShapeError(const std::string& what, const Type& want, const Value& got) {
  return Problem(what, fmt::format("a value of type {} is required, got {}", want.FriendlyName(),
                                   got.type().FriendlyName()));
}

std::string Inner(const std::string& what, const std::string& step) {
  return what.empty() ? step : what + "." + step;
}

}  // namespace

base::Result<Value> ConvertTo(const Value& v, const Type& type, const std::string& what) {
  if (v.type() == type) return v;  // nothing to convert, however large
  // Nulls and unknowns just take the new type, ahead of any check of shape: a null list converts
  // to a null string, although a known list is refused.
  if (v.IsNull()) return Value::Null(type);
  if (v.IsUnknown()) return Value::Unknown(type);
  const Kind from = v.type().kind();
  switch (type.kind()) {
    case Kind::kString:
      if (from == Kind::kString) return v;
      if (from == Kind::kNumber) return Value::String(v.AsNumber().ToString());
      if (from == Kind::kBool) return Value::String(v.AsBool() ? "true" : "false");
      break;
    case Kind::kNumber:
      if (from == Kind::kNumber) return v;
      if (from == Kind::kString) {
        auto n = Number::Parse(v.AsString());
        if (n.ok()) return Value::NumberValue(*n);
        // The text itself stays out of the message: it may be a secret.
        return Problem(what, "the text is not a number");
      }
      break;
    case Kind::kBool:
      if (from == Kind::kBool) return v;
      if (from == Kind::kString) {
        if (v.AsString() == "true") return Value::Bool(true);
        if (v.AsString() == "false") return Value::Bool(false);
        return Problem(what, "the text is not a bool");
      }
      break;
    case Kind::kList:
    case Kind::kSet: {
      if (from != Kind::kList && from != Kind::kSet) break;
      std::vector<Value> elems;
      elems.reserve(v.Elements().size());
      size_t i = 0;
      for (const auto& e : v.Elements()) {
        // The index joins the path for error messages: a failure in the third element of "names"
        // is reported under "names.2".
        auto c = ConvertTo(e, type.Element(), Inner(what, std::to_string(i++)));
        if (!c.ok()) return c.error();
        elems.push_back(std::move(*c));
      }
      // Elements that differ before conversion can be equal after it: the list ["1", "1.0"]
      // converted to a set of numbers ends up with the one element 1.
      return type.kind() == Kind::kList ? Value::List(type.Element(), std::move(elems))
                                        : Value::Set(type.Element(), std::move(elems));
    }
    case Kind::kMap: {
      if (from != Kind::kMap && from != Kind::kObject) break;
      std::map<std::string, Value> entries;
      for (const auto& [k, e] : v.Entries()) {
        auto c = ConvertTo(e, type.Element(), Inner(what, k));
        if (!c.ok()) return c.error();
        entries.emplace(k, std::move(*c));
      }
      return Value::Map(type.Element(), std::move(entries));
    }
    case Kind::kObject: {
      if (from != Kind::kMap && from != Kind::kObject) break;
      std::map<std::string, Value> attrs;
      for (const auto& [k, e] : v.Entries()) {
        const Type* t = type.Attribute(k);
        if (t == nullptr) {
          // Only a null may be dropped, as it loses no data. An unknown under a key the type lacks
          // is refused like a known value.
          if (e.IsNull()) continue;  // an absent attribute of a wider record
          return Problem(what, fmt::format("invalid or unknown key: {}", k));
        }
        auto c = ConvertTo(e, *t, Inner(what, k));
        if (!c.ok()) return c.error();
        attrs.emplace(k, std::move(*c));
      }
      // Attributes missing from the source come out as nulls: {"a" = "1"} converted to an object
      // of number a and string b gives {a = 1, b = null}.
      return Value::Object(type, std::move(attrs));
    }
    case Kind::kInvalid:
      break;
  }
  // Reached by each pair of kinds that left the switch with break, such as a list wanted as a
  // string.
  return ShapeError(what, type, v);
}

namespace {

// At most nine digits, so the std::stoll in ParseKey cannot overflow. Signs and empty parts are
// refused; leading zeros pass, so "007" is index 7.
bool IsIndex(const std::string& part) {
  return !part.empty() && part.size() < 10 &&
         part.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// Consumes one dotted part per turn. While `level` is set the part must be an attribute name;
// otherwise the type reached so far decides. For "organization.0.name", with organization a list
// block, the first part sets a list type, "0" steps to the element and sets `level` to the block's
// schema, and "name" is found there.
base::Result<KeyPath> ParseKey(const Schema& schema, const std::string& key) {
  auto invalid = [&key]() {
    return base::Error::New(fmt::format("invalid attribute key {}", base::Quote(key)));
  };
  KeyPath kp;
  const Schema* level = &schema;
  const Attribute* current = nullptr;
  size_t pos = 0;
  for (;;) {
    size_t dot = key.find('.', pos);
    bool last = dot == std::string::npos;
    std::string part = key.substr(pos, last ? std::string::npos : dot - pos);
    if (level != nullptr) {
      current = level->Find(part);
      if (current == nullptr) return invalid();
      if (kp.steps.empty()) kp.attribute = part;
      kp.steps.push_back(PathStep::Attribute(part));
      kp.type = current->ImpliedType();
      kp.declaration = current;
      level = nullptr;
    } else if (kp.type.kind() == Kind::kMap) {
      // Taken from `pos`, not from `part`, so "tags.a.b" yields the key "a.b". Map keys therefore
      // end the walk: nothing inside a map's element can be addressed.
      std::string rest = key.substr(pos);
      if (rest == "%") {
        kp.count = true;
        kp.type = Type::Number();
        return kp;
      }
      // A map key may hold dots itself: the rest of the key is the entry's key.
      kp.steps.push_back(PathStep::Key(rest));
      kp.type = kp.type.Element();
      kp.declaration = current != nullptr ? current->ElementAttribute() : nullptr;
      return kp;
    } else if (kp.type.IsListOrSet()) {
      // A count must end the key. In "list.#.name" the "#" falls through to the index check and is
      // refused.
      if (part == "#" && last) {
        kp.count = true;
        kp.type = Type::Number();
        return kp;
      }
      if (!IsIndex(part)) return invalid();
      kp.steps.push_back(PathStep::Index(std::stoll(part)));
      kp.type = kp.type.Element();
      // Elements of a block are records with a schema of their own, so the next part is looked up
      // there. Other elements have at most an element declaration, which lets a list of lists take
      // a further index.
      if (current != nullptr && current->block) {
        level = current->block.get();
        current = nullptr;
        kp.declaration = nullptr;
      } else {
        current = current != nullptr ? current->ElementAttribute() : nullptr;
        kp.declaration = current;
      }
    } else {
      return invalid();
    }
    if (last) {
      if (level != nullptr) {
        // The key names a whole element record.
        kp.declaration = nullptr;
      }
      return kp;
    }
    pos = dot + 1;
  }
}

std::optional<Value> Lookup(const Value& top, const AttributePath& steps) {
  Value cur = top;
  for (size_t i = 1; i < steps.size(); ++i) {
    // Checked before each step but not after the last, so the result may itself be null or
    // unknown; std::nullopt means only that the path could not be followed.
    if (!cur.IsKnown()) return std::nullopt;
    const PathStep& s = steps[i];
    switch (s.kind) {
      case PathStep::Kind::kAttributeName:
      case PathStep::Kind::kElementKeyString: {
        const Value* e = cur.FindEntry(s.name);
        if (e == nullptr) return std::nullopt;
        cur = *e;
        break;
      }
      case PathStep::Kind::kElementKeyInt: {
        const auto& elems = cur.Elements();
        if (s.index < 0 || static_cast<size_t>(s.index) >= elems.size()) return std::nullopt;
        cur = elems[static_cast<size_t>(s.index)];
        break;
      }
    }
  }
  return cur;
}

namespace {

// Descends to the end of the path, then rebuilds each enclosing container on the way back. An
// error from a deeper step is passed up and no partly changed value is returned.
base::Result<Value> ReplaceFrom(const Value& cur, const AttributePath& steps, size_t i,
                                const Value& v) {
  if (i == steps.size()) return v;
  if (!cur.IsKnown()) return base::Error::New("the enclosing value is not set");
  const PathStep& s = steps[i];
  if (s.kind == PathStep::Kind::kElementKeyInt) {
    std::vector<Value> elems = cur.Elements();
    if (s.index < 0 || static_cast<size_t>(s.index) >= elems.size()) {
      return base::Error::New(fmt::format("index {} is out of range", s.index));
    }
    auto inner = ReplaceFrom(elems[static_cast<size_t>(s.index)], steps, i + 1, v);
    if (!inner.ok()) return inner.error();
    elems[static_cast<size_t>(s.index)] = std::move(*inner);
    // A rebuilt set is put in order again, so the new element may land at another index, or merge:
    // replacing "a" by "b" in {"a", "b"} leaves {"b"}.
    return cur.type().kind() == Kind::kSet ? Value::Set(cur.type().Element(), std::move(elems))
                                           : Value::List(cur.type().Element(), std::move(elems));
  }
  std::map<std::string, Value> entries(cur.Entries().begin(), cur.Entries().end());
  Value inner_cur = cur.GetAttr(s.name);
  // For a key new to the map this must be the last step, where the call returns `v` without
  // looking at `inner_cur`.
  auto inner = ReplaceFrom(inner_cur, steps, i + 1, v);
  if (!inner.ok()) return inner.error();
  entries.insert_or_assign(s.name, std::move(*inner));
  return cur.type().IsObject() ? Value::Object(cur.type(), std::move(entries))
                               : Value::Map(cur.type().Element(), std::move(entries));
}

}  // namespace

// `steps` must hold at least the top-level attribute. With that step alone the result is `v`
// itself, whatever `top` holds.
base::Result<Value> ReplaceAt(const Value& top, const AttributePath& steps, const Value& v) {
  return ReplaceFrom(top, steps, 1, v);
}

}  // namespace framework
