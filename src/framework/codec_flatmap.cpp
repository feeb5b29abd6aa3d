/*
 * Converts between dotted-key string maps and typed values, with the schema steering both
 * directions. Reading starts at the top block and recurses through attributes and nested blocks,
 * finding a collection's members by scanning the sorted keys under its prefix; the first failure
 * ends the whole read. Writing walks the same schema and adds a count key to each collection that
 * is not null, which is how the reader tells an empty collection from a null one.
 */
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <set>

#include "base/format.h"
#include "framework/codec.h"
#include "framework/diagnostics.h"

namespace framework {

namespace {

constexpr std::string_view kLegacyUnknown = kFlatmapUnknown;

using Flatmap = std::map<std::string, std::string>;

// Holds the flat map by reference, so the map must outlive the reader. Block and Attr call each
// other for nested blocks, and Primitive handles the leaves.
class FlatReader {
 public:
  explicit FlatReader(const Flatmap& m) : m_(m) {}

  // `prefix` is either empty or ends in a dot, as in "block.0.", because names are appended to it
  // directly. Attributes are looked up by schema name, so a key the schema lacks is simply not
  // visited.
  base::Result<Value> Block(const Schema& schema, const std::string& prefix) const {
    std::map<std::string, Value> attrs;
    for (const auto& [name, a] : schema.attributes) {
      auto v = Attr(a, prefix + name);
      if (!v.ok()) return v.error();
      attrs.emplace(name, std::move(*v));
    }
    return Value::Object(schema.ImpliedType(), std::move(attrs));
  }

 private:
  const std::string* Find(const std::string& key) const {
    auto it = m_.find(key);
    return it == m_.end() ? nullptr : &it->second;
  }

  // The distinct first segments of the keys below "key.", without the count keys.
  std::vector<std::string> Children(const std::string& key) const {
    // The trailing dot keeps a sibling such as "list2.0" out of the children of "list".
    std::string prefix = key + ".";
    std::vector<std::string> out;
    std::set<std::string> seen;
    // The map is sorted, so the keys sharing a prefix are contiguous and the scan can stop at the
    // first one without it.
    for (auto it = m_.lower_bound(prefix); it != m_.end() && it->first.starts_with(prefix); ++it) {
      std::string rest = it->first.substr(prefix.size());
      std::string first = rest.substr(0, rest.find('.'));
      if (first == "#" || first == "%") continue;
      // A block element has several keys, such as "0.a" and "0.b", but its id 0 must be returned
      // once.
      if (seen.insert(first).second) out.push_back(first);
    }
    return out;
  }

  // A missing key is null and the marker is unknown, whatever the type. Empty text is null for a
  // bool or a number, but stays an empty string for a string attribute.
  base::Result<Value> Primitive(const Attribute& a, const std::string& key) const {
    Type t = a.ImpliedType();
    const std::string* text = Find(key);
    if (text == nullptr) return Value::Null(t);
    if (*text == kLegacyUnknown) return Value::Unknown(t);
    switch (a.type) {
      case ValueType::kString:
        return Value::String(*text);
      case ValueType::kBool:
        if (*text == "true") return Value::Bool(true);
        if (*text == "false") return Value::Bool(false);
        if (text->empty()) return Value::Null(t);
        break;
      case ValueType::kInt:
      case ValueType::kFloat: {
        if (text->empty()) return Value::Null(t);
        auto n = Number::Parse(*text);
        if (n.ok()) return Value::NumberValue(*n);
        break;
      }
      default:
        break;
    }
    // The stored text stays out of the message: it may be a secret.
    return base::Error::New(
        fmt::format("attribute {}: the stored text is not a {}", base::Quote(key), t.FriendlyName()));
  }

  base::Result<Value> Attr(const Attribute& a, const std::string& key) const {
    Type t = a.ImpliedType();
    switch (a.type) {
      case ValueType::kList:
      case ValueType::kSet: {
        const std::string* count = Find(key + ".#");
        std::vector<std::string> ids = Children(key);
        // With "list.#" present as "0" and no elements, this test fails and the result is an empty
        // list; with neither a count nor elements the list is null. The count's number is not
        // read: the elements come from the keys found.
        if (count == nullptr && ids.empty()) return Value::Null(t);
        if (count != nullptr && *count == kLegacyUnknown) return Value::Unknown(t);
        if (a.type == ValueType::kList) {
          // Elements by numeric index, so "10" follows "9".
          std::sort(ids.begin(), ids.end(), [](const std::string& x, const std::string& y) {
            // Length first, then text, equals numeric order as long as the indices have no leading
            // zeros.
            return x.size() != y.size() ? x.size() < y.size() : x < y;
          });
        }
        std::vector<Value> elems;
        for (const auto& id : ids) {
          std::string ek = key + "." + id;
          // A block element is read with its nested schema, hence the dot after its id; other
          // elements go back through Attr, so a list of lists recurses.
          base::Result<Value> e = a.block ? Block(*a.block, ek + ".")
                                          : Attr(*a.ElementAttribute(), ek);
          if (!e.ok()) return e.error();
          elems.push_back(std::move(*e));
        }
        return a.type == ValueType::kList ? Value::List(t.Element(), std::move(elems))
                                          : Value::Set(t.Element(), std::move(elems));
      }
      case ValueType::kMap: {
        const std::string* count = Find(key + ".%");
        // A map's count is also accepted under ".#".
        if (count == nullptr) count = Find(key + ".#");
        if (count != nullptr && *count == kLegacyUnknown) return Value::Unknown(t);
        std::string prefix = key + ".";
        std::map<std::string, Value> entries;
        for (auto it = m_.lower_bound(prefix); it != m_.end() && it->first.starts_with(prefix);
             ++it) {
          // The whole rest of the key is the map key, dots included: "tags.a.b" gives the entry
          // "a.b" of "tags". That is why map values are read as primitives.
          std::string k = it->first.substr(prefix.size());
          if (k == "%" || k == "#") continue;
          auto e = Primitive(*a.ElementAttribute(), it->first);
          if (!e.ok()) return e.error();
          entries.emplace(std::move(k), std::move(*e));
        }
        if (count == nullptr && entries.empty()) return Value::Null(t);
        return Value::Map(t.Element(), std::move(entries));
      }
      default:
        return Primitive(a, key);
    }
  }

  const Flatmap& m_;
};

// Declared ahead because FlattenBlock and FlattenInto call each other.
void FlattenInto(const Value& v, const Attribute& a, const std::string& key, Flatmap& out);

void FlattenBlock(const Value& object, const Schema& schema, const std::string& prefix,
                  Flatmap& out) {
  if (!object.IsKnown()) return;
  for (const auto& [name, a] : schema.attributes) {
    FlattenInto(object.GetAttr(name), a, prefix + name, out);
  }
}

void FlattenInto(const Value& v, const Attribute& a, const std::string& key, Flatmap& out) {
  // Returns before a count key is written, so a null list leaves no trace, while an empty one
  // writes "list.#" as "0".
  if (v.IsNull()) return;
  switch (a.type) {
    case ValueType::kList:
    case ValueType::kSet:
    case ValueType::kMap: {
      const std::string count_key = key + (a.type == ValueType::kMap ? ".%" : ".#");
      if (v.IsUnknown()) {
        out[count_key] = std::string(kLegacyUnknown);
        return;
      }
      if (a.type == ValueType::kMap) {
        out[count_key] = std::to_string(v.Entries().size());
        for (const auto& [k, e] : v.Entries()) FlattenInto(e, *a.ElementAttribute(), key + "." + k, out);
        return;
      }
      out[count_key] = std::to_string(v.Elements().size());
      size_t i = 0;
      for (const Value& e : v.Elements()) {
        // Position serves as the id, so two elements of "block" get the prefixes "block.0." and
        // "block.1.".
        const std::string ek = key + "." + std::to_string(i++);
        if (a.block) {
          FlattenBlock(e, *a.block, ek + ".", out);
        } else {
          FlattenInto(e, *a.ElementAttribute(), ek, out);
        }
      }
      return;
    }
    default:
      break;
  }
  // Collections have returned by now. The text follows the value's own kind, not the attribute's
  // type.
  if (v.IsUnknown()) {
    out[key] = std::string(kLegacyUnknown);
  } else if (v.type().kind() == Kind::kBool) {
    out[key] = v.AsBool() ? "true" : "false";
  } else if (v.type().kind() == Kind::kNumber) {
    out[key] = v.AsNumber().ToString();
  } else {
    out[key] = v.AsString();
  }
}

}  // namespace

Flatmap FlatmapFromValue(const Value& value, const Schema& schema) {
  Flatmap out;
  FlattenBlock(value, schema, "", out);
  return out;
}

base::Result<Value> ValueFromFlatmap(const Flatmap& flatmap, const Schema& schema) {
  return FlatReader(flatmap).Block(schema, "");
}

}  // namespace framework
