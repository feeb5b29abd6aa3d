// A value of the host's type system: null, unknown ("known after apply"), or a
// known bool, number, string, list, set, map or object. Every value carries its
// Type; a null or unknown value is still typed.
//
// Values are immutable and cheap to copy (payloads are shared), so handing a
// whole state around costs a pointer copy. Safe to share between threads.
//
// Sets keep one stable order: elements sorted by their hash (Value::Hash), then
// by Value::Compare, with exact duplicates removed. The same set therefore always
// encodes to the same bytes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/sorted_map.h"
#include "framework/number.h"
#include "framework/type.h"

namespace framework {

class EntryList;
struct ValueInternals;

class Value {
 public:
  // The null value of the invalid type; a placeholder.
  Value();

  static Value Null(Type type);
  static Value Unknown(Type type);
  static Value Bool(bool v);
  static Value NumberValue(Number n);
  static Value Int(int64_t v);
  static Value Float(double v);
  static Value String(std::string v);
  // Collections; every element must have `element` type (a null or unknown
  // element is allowed). Sets are sorted and deduplicated (see above).
  static Value List(Type element, std::vector<Value> elements);
  static Value Set(Type element, std::vector<Value> elements);
  static Value Map(Type element, std::map<std::string, Value> elements);
  // The same from entries in any order; a later entry for a key wins.
  static Value MapOfEntries(Type element, EntryList entries);
  // An object of `type`: attributes left out become null of their type;
  // attributes the type does not have are dropped.
  static Value Object(const Type& type, std::map<std::string, Value> attributes);
  static Value ObjectOfEntries(const Type& type, EntryList attributes);
  // An object whose type is inferred from the attributes given.
  static Value ObjectOf(std::map<std::string, Value> attributes);
  // Convenience: collections of strings.
  static Value StringList(const std::vector<std::string>& items);
  static Value StringSet(const std::vector<std::string>& items);
  static Value StringMap(const base::SortedMap<std::string>& items);
  // The zero value of a type: "", 0, false, empty collection, or an object
  // whose attributes are zero values.
  static Value Zero(const Type& type);

  const Type& type() const;
  bool IsNull() const;
  bool IsUnknown() const;
  bool IsKnown() const { return !IsNull() && !IsUnknown(); }
  // Not unknown, and nothing nested in it unknown (a null value is wholly known).
  bool IsWhollyKnown() const;
  // True when the value or anything nested in it is unknown.
  bool ContainsUnknown() const;

  // Accessors; on a null, unknown or differently typed value they return the
  // zero value of the accessor's type.
  bool AsBool() const;
  const Number& AsNumber() const;
  int64_t AsInt() const { return AsNumber().AsInt(); }
  double AsDouble() const { return AsNumber().AsDouble(); }
  const std::string& AsString() const;
  // Elements of a list or set (in the set's stable order).
  const std::vector<Value>& Elements() const;
  // Entries of a map, or the attributes of an object, sorted by key.
  const EntryList& Entries() const;
  // The entry of a map or the attribute of an object with this key, or null.
  const Value* FindEntry(std::string_view key) const;
  // One attribute of an object or one entry of a map; null of the right type
  // (or of the invalid type) when absent.
  Value GetAttr(const std::string& name) const;
  // The number of elements, entries or attributes; 0 for others.
  size_t Length() const;

  // Convenience conversions of known values; nulls and unknowns are skipped.
  std::vector<std::string> AsStringList() const;
  base::SortedMap<std::string> AsStringMap() const;
  // The keys of the known entries of a map of strings, in key order, as views
  // into this value (valid while it or a copy lives). A map kept in its
  // encoded form is read from its bytes, without building its entries.
  std::vector<std::string_view> StringMapKeys() const;
  // The same for the known entries themselves: name and text.
  std::vector<std::pair<std::string_view, std::string_view>> StringMapItems() const;

  // Exact structural equality: same type, same nullness and knownness, same
  // contents. Two unknowns of one type are equal.
  friend bool operator==(const Value& a, const Value& b);
  friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }
  // A total order over values of one type: null < unknown < known, then by content.
  static int Compare(const Value& a, const Value& b);
  // A stable hash of the content (not of the type), the same on every run.
  uint64_t Hash() const;

  // A readable rendering for messages and test output: "null", "<unknown>",
  // "\"text\"", "[1, 2]", "{\"a\" = true}".
  std::string DebugString() const;

 private:
  friend struct ValueInternals;
  struct Rep;
  explicit Value(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const Rep> rep_;
};

// The entries of a map or the attributes of an object: sorted by key in
// ascending byte order, keys unique (once inside a Value). One allocation for
// the whole collection, so states with thousands of entries stay cheap to
// build and to walk; reads like a std::map (iteration, find, count).
class EntryList {
 public:
  using value_type = std::pair<std::string, Value>;
  using Items = std::vector<value_type>;
  using iterator = Items::iterator;
  using const_iterator = Items::const_iterator;

  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  // By binary search: only meaningful on a sorted list (any list a Value returns).
  const_iterator find(std::string_view key) const;
  size_t count(std::string_view key) const { return find(key) == end() ? 0 : 1; }

  void reserve(size_t n) { items_.reserve(n); }
  void emplace_back(std::string key, Value value);
  Items& items() { return items_; }
  const Items& items() const { return items_; }

  // A copy as a std::map, for callers that want to edit entries by key.
  operator std::map<std::string, Value>() const;  // NOLINT: implicit by design

  friend bool operator==(const EntryList& a, const EntryList& b) { return a.items_ == b.items_; }

 private:
  Items items_;
};

}  // namespace framework
