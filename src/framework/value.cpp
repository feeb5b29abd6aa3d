#include "framework/value.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <variant>

#include "framework/value_internal.h"

namespace framework {

// ---- Value ----

namespace {
// The null state is the default of a new Rep, and a Value with no Rep counts as null too.
enum class State : uint8_t { kNull, kUnknown, kKnown };
}

// A map kept in its encoded form, with its entries built on first request.
struct PackedEntries {
  PackedStringMap map;
  // A once_flag can be neither copied nor moved, so Rep holds this struct through a unique_ptr.
  std::once_flag built;
  // Empty until Value::Entries has run its one build, and not changed after that.
  EntryList entries;
};

// Null and unknown values leave data at monostate. Lists and sets share the vector alternative,
// and maps and objects share EntryList, so the type is what tells them apart. Compare orders by
// alternative index, so the sequence of alternatives matters.
struct Value::Rep {
  Type type;
  State state = State::kNull;
  std::variant<std::monostate, bool, Number, std::string, std::vector<Value>, EntryList,
               std::unique_ptr<PackedEntries>>
      data;
};

namespace {

// Accessors return references, so their fallbacks need to outlive the call; these are what they
// return for a null, unknown or differently typed value.
const std::string kEmptyString;
const Number kZeroNumber;
const std::vector<Value> kNoElements;
const EntryList kNoEntries;

}  // namespace

// Leaves rep_ empty, without an allocation. A moved-from Value is in the same condition, so code
// that reads rep_ must allow for a null pointer.
Value::Value() = default;

Value Value::Null(Type type) {
  auto rep = std::make_shared<Rep>();
  rep->type = std::move(type);
  rep->state = State::kNull;
  return Value(std::move(rep));
}

Value Value::Unknown(Type type) {
  auto rep = std::make_shared<Rep>();
  rep->type = std::move(type);
  rep->state = State::kUnknown;
  return Value(std::move(rep));
}

// The values that one byte of MessagePack encodes (booleans, integers from -32
// to 127, the empty text) are made once and shared: a list of a million of
// them then costs a million pointers, not a million allocations. Values are
// immutable, so sharing them is safe.
namespace {

constexpr int64_t kSharedIntMin = -32;
constexpr int64_t kSharedIntMax = 127;

}  // namespace

Value Value::Bool(bool v) {
  static const Value* const shared = [] {
    auto make = [](bool b) {
      auto rep = std::make_shared<Rep>();
      rep->type = Type::Bool();
      rep->state = State::kKnown;
      rep->data = b;
      return Value(std::move(rep));
    };
    return new const Value[2]{make(false), make(true)};  // never destroyed: shared by every thread
  }();
  // The index must match the order of the array above: false first, then true.
  return shared[v ? 1 : 0];
}

// Takes the number in whatever form it already has; Int and Float both end here, so Float(3.0)
// returns the shared value for integer 3.
Value Value::NumberValue(Number n) {
  auto make = [](Number number) {
    auto rep = std::make_shared<Rep>();
    rep->type = Type::Number();
    rep->state = State::kKnown;
    rep->data = std::move(number);
    return Value(std::move(rep));
  };
  // IsInt has to be tested first, because AsInt truncates and 1.5 would otherwise come back as the
  // shared 1.
  if (n.IsInt() && n.AsInt() >= kSharedIntMin && n.AsInt() <= kSharedIntMax) {
    static const std::vector<Value>* const shared = [&make] {
      auto* all = new std::vector<Value>();  // never destroyed: shared by every thread
      for (int64_t i = kSharedIntMin; i <= kSharedIntMax; ++i) all->push_back(make(Number::Int(i)));
      return all;
    }();
    // The table starts at -32, so the slot is the number plus 32: -32 is at 0, 0 at 32 and 127 at
    // 159.
    return (*shared)[static_cast<size_t>(n.AsInt() - kSharedIntMin)];
  }
  return make(std::move(n));
}

Value Value::Int(int64_t v) { return NumberValue(Number::Int(v)); }
Value Value::Float(double v) { return NumberValue(Number::Float(v)); }

Value Value::String(std::string v) {
  if (v.empty()) {
    static const Value* const empty = new const Value([] {  // never destroyed
      auto rep = std::make_shared<Rep>();
      rep->type = Type::String();
      rep->state = State::kKnown;
      rep->data = std::string();
      return Value(std::move(rep));
    }());
    return *empty;
  }
  auto rep = std::make_shared<Rep>();
  rep->type = Type::String();
  rep->state = State::kKnown;
  rep->data = std::move(v);
  return Value(std::move(rep));
}

// Elements keep their order and their duplicates. Their types are not compared with the element
// type, so matching them is up to the caller.
Value Value::List(Type element, std::vector<Value> elements) {
  auto rep = std::make_shared<Rep>();
  rep->type = Type::List(std::move(element));
  rep->state = State::kKnown;
  rep->data = std::move(elements);
  return Value(std::move(rep));
}

// Computes each hash once, before sorting, instead of in each comparison. Compare settles equal
// hashes, so the result does not depend on the input order.
Value Value::Set(Type element, std::vector<Value> elements) {
  std::vector<std::pair<uint64_t, Value>> keyed;
  keyed.reserve(elements.size());
  for (auto& e : elements) {
    // The hash is read before the element is moved from; a moved-from Value would hash as null.
    uint64_t h = e.Hash();
    keyed.emplace_back(h, std::move(e));
  }
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return Compare(a.second, b.second) < 0;
  });
  std::vector<Value> sorted;
  sorted.reserve(keyed.size());
  for (auto& [h, v] : keyed) {
    // Sorting puts equal elements side by side, so looking at the last one kept is enough. Given
    // b, a, b, the two b's become neighbours and one is dropped.
    if (!sorted.empty() && sorted.back() == v) continue;
    sorted.push_back(std::move(v));
  }
  auto rep = std::make_shared<Rep>();
  rep->type = Type::Set(std::move(element));
  rep->state = State::kKnown;
  rep->data = std::move(sorted);
  return Value(std::move(rep));
}

namespace {

// Sorted by key, the last entry for a key kept.
EntryList Normalised(EntryList entries) {
  auto& items = entries.items();
  bool sorted = true;
  for (size_t i = 1; i < items.size() && sorted; ++i) {
    // The test is strictly less, so two equal neighbouring keys count as unsorted and go on to the
    // merge below. Empty and one-entry lists pass at once.
    sorted = items[i - 1].first < items[i].first;
  }
  if (sorted) return entries;
  // The sort must be stable: entries for one key keep their input order, so the last of a run is
  // the latest given. a=1, b=2, a=3 sorts to a=1, a=3, b=2 and merges to a=3, b=2.
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  EntryList out;
  out.reserve(items.size());
  for (auto& e : items) {
    if (!out.empty() && out.items().back().first == e.first) {
      out.items().back().second = std::move(e.second);
    } else {
      out.items().push_back(std::move(e));
    }
  }
  return out;
}

// A std::map is already sorted with unique keys, so the result passes the check in Normalised
// without a sort. Its keys are const and are copied; the values are moved.
EntryList FromMap(std::map<std::string, Value> m) {
  EntryList out;
  out.reserve(m.size());
  for (auto& [k, v] : m) out.emplace_back(k, std::move(v));
  return out;
}

}  // namespace

Value Value::Map(Type element, std::map<std::string, Value> elements) {
  return MapOfEntries(std::move(element), FromMap(std::move(elements)));
}

Value Value::MapOfEntries(Type element, EntryList entries) {
  auto rep = std::make_shared<Rep>();
  rep->type = Type::Map(std::move(element));
  rep->state = State::kKnown;
  rep->data = Normalised(std::move(entries));
  return Value(std::move(rep));
}

Value Value::Object(const Type& type, std::map<std::string, Value> attributes) {
  return ObjectOfEntries(type, FromMap(std::move(attributes)));
}

// Walks the type's attributes and the given entries together in a single pass. This needs both in
// ascending name order: Normalised provides it for the entries, and type.Attributes() must yield
// its names that way. For a type with a, b, c and entries b=1, x=2, the result is a=null, b=1,
// c=null.
Value Value::ObjectOfEntries(const Type& type, EntryList attributes) {
  attributes = Normalised(std::move(attributes));
  EntryList attrs;
  attrs.reserve(type.Attributes().size());
  auto it = attributes.begin();
  for (const auto& [name, t] : type.Attributes()) {
    while (it != attributes.end() && it->first < name) ++it;  // not an attribute of the type
    if (it != attributes.end() && it->first == name) {
      attrs.emplace_back(name, std::move(it->second));
      ++it;
    } else {
      // Storing a typed null gives the object an entry for each attribute of its type, so Length
      // and Entries do not depend on which ones were given.
      attrs.emplace_back(name, Null(t));
    }
  }
  auto rep = std::make_shared<Rep>();
  rep->type = type;
  rep->state = State::kKnown;
  rep->data = std::move(attrs);
  return Value(std::move(rep));
}

Value Value::ObjectOf(std::map<std::string, Value> attributes) {
  std::map<std::string, Type> types;
  // The types must be collected before FromMap moves the values out, or they would all read as the
  // invalid type.
  for (const auto& [name, v] : attributes) types.emplace(name, v.type());
  auto rep = std::make_shared<Rep>();
  rep->type = Type::Object(std::move(types));
  rep->state = State::kKnown;
  rep->data = FromMap(std::move(attributes));
  return Value(std::move(rep));
}

Value Value::StringList(const std::vector<std::string>& items) {
  std::vector<Value> elems;
  elems.reserve(items.size());
  for (const auto& s : items) elems.push_back(String(s));
  return List(Type::String(), std::move(elems));
}

Value Value::StringSet(const std::vector<std::string>& items) {
  std::vector<Value> elems;
  elems.reserve(items.size());
  // The result is in hash order, not alphabetical order.
  for (const auto& s : items) elems.push_back(String(s));
  return Set(Type::String(), std::move(elems));
}

Value Value::StringMap(const base::SortedMap<std::string>& items) {
  // Kept packed, as the decoder keeps a map of strings: the map's keys are
  // unique and in byte order, so its encoding is the encoder's own form. A
  // state's large maps (an app's config vars) are mostly written and sent
  // back, and their entries then never built.
  // Reserved exactly: a string's header is 1, 2, 3 or 5 bytes.
  auto str_size = [](size_t n) { return n + (n < 32 ? 1 : n < 0x100 ? 2 : n < 0x10000 ? 3 : 5); };
  // Starts from 5, the longest header a MessagePack map can have, so the reservation may be a few
  // bytes too large but not too small. An entry "PORT" = "8080" adds 5 + 5 = 10.
  size_t size = 5;
  for (const auto& [k, v] : items) size += str_size(k.size()) + str_size(v.size());
  auto storage = std::make_shared<std::string>();
  storage->reserve(size);
  msgpack_wire::WriteContainer(*storage, /*map=*/true, items.size());
  PackedStringMap packed;
  packed.count = items.size();
  // Taken after the header is written and before the first entry, so it is the offset at which the
  // entries start.
  packed.body = storage->size();
  for (const auto& [k, v] : items) {
    msgpack_wire::WriteStr(*storage, k);
    msgpack_wire::WriteStr(*storage, v);
  }
  // Has to come before the next line, which moves the storage pointer away.
  packed.bytes = *storage;
  packed.storage = std::move(storage);
  return ValueInternals::PackedMap(Type::Map(Type::String()), std::move(packed));
}

// Returns a known value, unlike Null. Recursion goes only through object attributes; collections
// are empty, so their element types are passed on without being expanded.
Value Value::Zero(const Type& type) {
  switch (type.kind()) {
    case Kind::kBool:
      return Bool(false);
    case Kind::kNumber:
      return Int(0);
    case Kind::kString:
      return String("");
    case Kind::kList:
      return List(type.Element(), {});
    case Kind::kSet:
      return Set(type.Element(), {});
    case Kind::kMap:
      return Map(type.Element(), {});
    case Kind::kObject: {
      std::map<std::string, Value> attrs;
      for (const auto& [name, t] : type.Attributes()) attrs.emplace(name, Zero(t));
      return Object(type, std::move(attrs));
    }
    case Kind::kInvalid:
      break;
  }
  return Value();
}

const Type& Value::type() const {
  // Gives a Value without a Rep a type that can be returned by reference.
  static const Type invalid;
  return rep_ ? rep_->type : invalid;
}

bool Value::IsNull() const { return !rep_ || rep_->state == State::kNull; }
bool Value::IsUnknown() const { return rep_ && rep_->state == State::kUnknown; }

bool Value::ContainsUnknown() const {
  if (IsUnknown()) return true;
  if (!IsKnown()) return false;
  // The packed form carries this answer as a flag, so its entries need not be built.
  if (const PackedStringMap* p = ValueInternals::Packed(*this)) return p->has_unknown;
  // No test of the kind is needed: Elements is empty for anything but a list or set, and Entries
  // for anything but a map or object.
  for (const auto& e : Elements()) {
    if (e.ContainsUnknown()) return true;
  }
  for (const auto& [k, v] : Entries()) {
    if (v.ContainsUnknown()) return true;
  }
  return false;
}

bool Value::IsWhollyKnown() const { return !ContainsUnknown(); }

bool Value::AsBool() const {
  // A known value has a Rep, so this test also guards the dereference below. The other accessors
  // follow the same pattern.
  if (!IsKnown()) return false;
  const bool* b = std::get_if<bool>(&rep_->data);
  return b != nullptr && *b;
}

const Number& Value::AsNumber() const {
  if (!IsKnown()) return kZeroNumber;
  const Number* n = std::get_if<Number>(&rep_->data);
  return n != nullptr ? *n : kZeroNumber;
}

const std::string& Value::AsString() const {
  if (!IsKnown()) return kEmptyString;
  const std::string* s = std::get_if<std::string>(&rep_->data);
  return s != nullptr ? *s : kEmptyString;
}

const std::vector<Value>& Value::Elements() const {
  if (!IsKnown()) return kNoElements;
  const auto* v = std::get_if<std::vector<Value>>(&rep_->data);
  return v != nullptr ? *v : kNoElements;
}

// The returned reference points into the shared Rep and stays valid while this Value or a copy of
// it lives. Asking for the entries of a packed map decodes the whole map the first time.
const EntryList& Value::Entries() const {
  if (!IsKnown()) return kNoEntries;
  if (const auto* m = std::get_if<EntryList>(&rep_->data)) return *m;
  if (const auto* p = std::get_if<std::unique_ptr<PackedEntries>>(&rep_->data)) {
    PackedEntries& packed = **p;
    // Copies of a Value share one Rep, possibly across threads, so the build runs under call_once;
    // other callers wait and then see the finished list.
    std::call_once(packed.built, [&packed] {
      EntryList entries;
      entries.reserve(packed.map.count);
      PackedCursor cursor(packed.map);
      PackedEntry e;
      while (cursor.Next(e)) {
        switch (e.kind) {
          case PackedEntry::Kind::kString:
            // The cursor's key and text are copied into strings owned by the entries.
            entries.emplace_back(std::string(e.key), String(std::string(e.text)));
            break;
          case PackedEntry::Kind::kUnknown:
            entries.emplace_back(std::string(e.key), Unknown(Type::String()));
            break;
          case PackedEntry::Kind::kNull:
            entries.emplace_back(std::string(e.key), Null(Type::String()));
            break;
        }
      }
      // The list is published only when complete. If building throws, call_once leaves the flag
      // unset and the next call starts over.
      packed.entries = std::move(entries);
    });
    return packed.entries;
  }
  return kNoEntries;
}

// The pointer refers to the shared payload, so it must not outlive the last copy of this Value. A
// null result covers both a missing key and a value that has no entries.
const Value* Value::FindEntry(std::string_view key) const {
  const EntryList& entries = Entries();
  auto it = entries.find(key);
  return it != entries.end() ? &it->second : nullptr;
}

// ---- EntryList ----

EntryList::const_iterator EntryList::find(std::string_view key) const {
  // lower_bound finds the first key not less than the one wanted, which may be a different key.
  // Looking for "b" among "a" and "c" stops at "c", so the key is compared before it is returned.
  auto it = std::lower_bound(items_.begin(), items_.end(), key,
                             [](const value_type& e, std::string_view k) { return e.first < k; });
  return it != items_.end() && it->first == key ? it : items_.end();
}

void EntryList::emplace_back(std::string key, Value value) {
  items_.emplace_back(std::move(key), std::move(value));
}

EntryList::operator std::map<std::string, Value>() const {
  return std::map<std::string, Value>(items_.begin(), items_.end());
}

// Works on null and unknown values as well: they have no entries, but their type still supplies
// the type of the null returned.
Value Value::GetAttr(const std::string& name) const {
  if (const Value* v = FindEntry(name)) return *v;
  if (type().IsObject()) {
    const Type* t = type().Attribute(name);
    return t != nullptr ? Null(*t) : Value();
  }
  if (type().kind() == Kind::kMap) return Null(type().Element());
  return Value();
}

size_t Value::Length() const {
  if (!IsKnown()) return 0;
  if (const auto* v = std::get_if<std::vector<Value>>(&rep_->data)) return v->size();
  if (const auto* m = std::get_if<EntryList>(&rep_->data)) return m->size();
  if (const auto* p = std::get_if<std::unique_ptr<PackedEntries>>(&rep_->data)) {
    // The stored count avoids decoding the map just to measure it.
    return (*p)->map.count;
  }
  return 0;
}

std::vector<std::string> Value::AsStringList() const {
  std::vector<std::string> out;
  for (const auto& e : Elements()) {
    // Skipped elements leave no gap, so positions can shift: "a", null, "b" gives two strings.
    // Numbers are written out by Number::ToString.
    if (e.IsKnown())
      out.push_back(e.type().kind() == Kind::kNumber ? e.AsNumber().ToString() : e.AsString());
  }
  return out;
}

base::SortedMap<std::string> Value::AsStringMap() const {
  // Both forms hold their keys unique and sorted, so every entry is appended.
  base::SortedMap<std::string> out;
  // Appends straight to the underlying items, with no lookup for each key. That is valid only
  // because the source is already in key order.
  auto& items = out.items();
  if (const PackedStringMap* packed = ValueInternals::Packed(*this)) {
    // Read from the bytes: building the entries would keep a value per entry
    // alive as long as this value.
    items.reserve(packed->count);
    PackedCursor cursor(*packed);
    PackedEntry e;
    while (cursor.Next(e)) {
      if (e.kind == PackedEntry::Kind::kString) items.emplace_back(e.key, e.text);
    }
    return out;
  }
  items.reserve(Entries().size());
  for (const auto& [k, v] : Entries()) {
    if (v.IsKnown()) items.emplace_back(k, v.AsString());
  }
  return out;
}

// Chooses the source once: the encoded bytes if the map is packed, otherwise the entry list. The
// list iterators point into the map's shared payload, so the map or a copy must outlive the
// cursor.
KnownStringCursor::KnownStringCursor(const Value& map) {
  if (const PackedStringMap* packed = ValueInternals::Packed(map)) {
    packed_.emplace(*packed);
    hint_ = packed->count;
    return;
  }
  next_ = map.Entries().begin();
  end_ = map.Entries().end();
  // Null and unknown entries are counted too, so the hint is an upper bound on what Next yields.
  hint_ = map.Entries().size();
}

bool KnownStringCursor::NextEntry(std::string_view& key, std::string_view& text) {
  for (; next_ != end_; ++next_) {
    if (!next_->second.IsKnown()) continue;
    key = next_->first;
    text = next_->second.AsString();
    ++next_;
    return true;
  }
  return false;
}

std::vector<std::string_view> Value::StringMapKeys() const {
  KnownStringCursor cursor(*this);
  std::vector<std::string_view> keys;
  // The hint may exceed the number of known entries, which costs spare capacity but no regrowth.
  keys.reserve(cursor.capacity_hint());
  std::string_view key, text;
  while (cursor.Next(key, text)) keys.push_back(key);
  return keys;
}

std::vector<std::pair<std::string_view, std::string_view>> Value::StringMapItems() const {
  KnownStringCursor cursor(*this);
  std::vector<std::pair<std::string_view, std::string_view>> items;
  items.reserve(cursor.capacity_hint());
  std::string_view key, text;
  while (cursor.Next(key, text)) items.emplace_back(key, text);
  return items;
}

bool operator==(const Value& a, const Value& b) {
  // Copies share a Rep, as do the small integers, booleans and empty strings, so this settles many
  // comparisons without reading the contents. Two default values match here as well, with both
  // pointers null.
  if (a.rep_ == b.rep_) return true;
  if (a.type() != b.type()) return false;
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  if (a.IsUnknown() || b.IsUnknown()) return a.IsUnknown() && b.IsUnknown();
  const PackedStringMap* pa = ValueInternals::Packed(a);
  const PackedStringMap* pb = ValueInternals::Packed(b);
  // Both in the encoder's one form: equal values have equal bytes.
  if (pa != nullptr && pb != nullptr) return pa->bytes == pb->bytes;
  // With just one side packed, the payloads are different variant alternatives even when the maps
  // are equal, so both are compared as entries.
  if (pa != nullptr || pb != nullptr) return a.Entries() == b.Entries();
  // Neither side is packed here, so the variant compares contents; a packed payload would be
  // compared by pointer. Nested values come back through this operator.
  return a.rep_->data == b.rep_->data;
}

namespace {
// Declared ahead because Value::Compare and CompareEntries call each other for nested values.
int CompareEntries(const EntryList& x, const EntryList& y);
}  // namespace

int Value::Compare(const Value& a, const Value& b) {
  auto rank = [](const Value& v) { return v.IsNull() ? 0 : v.IsUnknown() ? 1 : 2; };
  int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  // Two nulls, or two unknowns, compare as equal whatever their types.
  if (ra != 2) return 0;
  // Must precede the index test, where a packed map and a built one would differ by form instead
  // of by content.
  if (ValueInternals::Packed(a) != nullptr || ValueInternals::Packed(b) != nullptr) {
    return CompareEntries(a.Entries(), b.Entries());
  }
  const auto& da = a.rep_->data;
  const auto& db = b.rep_->data;
  if (da.index() != db.index()) return da.index() < db.index() ? -1 : 1;
  if (const bool* x = std::get_if<bool>(&da)) {
    bool y = std::get<bool>(db);
    return *x == y ? 0 : (*x ? 1 : -1);
  }
  if (const Number* x = std::get_if<Number>(&da)) return Number::Compare(*x, std::get<Number>(db));
  if (const std::string* x = std::get_if<std::string>(&da)) {
    int c = x->compare(std::get<std::string>(db));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (const auto* x = std::get_if<std::vector<Value>>(&da)) {
    const auto& y = std::get<std::vector<Value>>(db);
    // The first differing element decides; if one list is a prefix of the other, the shorter comes
    // first. So [1, 2] < [1, 2, 0] < [1, 3].
    for (size_t i = 0; i < x->size() && i < y.size(); ++i) {
      int c = Compare((*x)[i], y[i]);
      if (c != 0) return c;
    }
    return x->size() == y.size() ? 0 : (x->size() < y.size() ? -1 : 1);
  }
  if (const auto* x = std::get_if<EntryList>(&da)) {
    return CompareEntries(*x, std::get<EntryList>(db));
  }
  return 0;
}

namespace {

// At each position the key is compared before the value, so {a=9} sorts before {b=1}. When all
// shared positions match, the list with fewer entries comes first.
int CompareEntries(const EntryList& x, const EntryList& y) {
  auto i = x.begin();
  auto j = y.begin();
  for (; i != x.end() && j != y.end(); ++i, ++j) {
    int c = i->first.compare(j->first);
    if (c != 0) return c < 0 ? -1 : 1;
    c = Value::Compare(i->second, j->second);
    if (c != 0) return c;
  }
  return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

}  // namespace

// ---- packed maps ----

Value ValueInternals::PackedMap(const Type& map_type, PackedStringMap packed) {
  auto rep = std::make_shared<Value::Rep>();
  rep->type = map_type;
  rep->state = State::kKnown;
  // The bytes are taken as they are. They must hold unique keys in byte order in the encoder's
  // form, since FindEntry searches the decoded list by halves and operator== compares packed maps
  // byte by byte.
  auto holder = std::make_unique<PackedEntries>();
  holder->map = std::move(packed);
  rep->data = std::move(holder);
  return Value(std::move(rep));
}

// Tells callers whether the byte route is available; null means to use Entries. The pointer
// belongs to the Rep and lasts as long as it does.
const PackedStringMap* ValueInternals::Packed(const Value& v) {
  if (!v.rep_ || v.rep_->state != State::kKnown) return nullptr;
  const auto* p = std::get_if<std::unique_ptr<PackedEntries>>(&v.rep_->data);
  return p != nullptr ? &(*p)->map : nullptr;
}

namespace {

// FNV-1a, 64 bits: stable across runs and platforms.
struct Hasher {
  // Set order follows from these hashes, so changing this start value, the multiplier or a tag
  // reorders existing sets.
  uint64_t h = 1469598103934665603ull;
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) {
      h ^= b[i];
      // The multiplication wraps modulo 2^64, which is well defined for unsigned integers.
      h *= 1099511628211ull;
    }
  }
  void Tag(char c) { Bytes(&c, 1); }
  void U64(uint64_t v) {
    unsigned char b[8];
    // Shifting writes the lowest byte first whatever the machine's own byte order; 0x0102 is fed
    // in as 02, 01 and six zeros.
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    Bytes(b, 8);
  }
  void Str(const std::string& s) {
    // The length goes first so that neighbouring strings can't run together: "ab", "c" and "a",
    // "bc" feed in different bytes.
    U64(s.size());
    Bytes(s.data(), s.size());
  }
};

// Writes a tag for the kind of content, then the content. The type is left out, so nulls of
// different types hash alike, as do a list and a set with the same elements in the same order.
void HashInto(Hasher& hs, const Value& v) {
  if (v.IsNull()) return hs.Tag('n');
  if (v.IsUnknown()) return hs.Tag('u');
  switch (v.type().kind()) {
    case Kind::kBool:
      hs.Tag(v.AsBool() ? 't' : 'f');
      return;
    case Kind::kNumber: {
      const Number& n = v.AsNumber();
      // Separate tags can't split equal numbers, because operator== does not equate an integer
      // with another form.
      if (n.IsInt()) {
        hs.Tag('i');
        hs.U64(static_cast<uint64_t>(n.AsInt()));
      } else {
        // Equal non-integers compare by their double value, so hash that.
        double d = n.AsDouble();
        uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        hs.Tag('d');
        hs.U64(bits);
      }
      return;
    }
    case Kind::kString:
      hs.Tag('s');
      hs.Str(v.AsString());
      return;
    case Kind::kList:
    case Kind::kSet:
      hs.Tag('l');
      // The count shows where a nested list ends, so [[1], [2]] and [[1, 2]] feed in different
      // bytes.
      hs.U64(v.Elements().size());
      for (const auto& e : v.Elements()) HashInto(hs, e);
      return;
    case Kind::kMap:
    case Kind::kObject:
      hs.Tag('m');
      hs.U64(v.Entries().size());
      // Entries come in key order, so the order in which a map was filled has no effect. A packed
      // map is decoded here and hashes like a built one.
      for (const auto& [k, e] : v.Entries()) {
        hs.Str(k);
        HashInto(hs, e);
      }
      return;
    case Kind::kInvalid:
      hs.Tag('x');
      return;
  }
}

// Escapes quote, backslash, newline and tab; other bytes pass through unchanged, so UTF-8 text
// stays readable.
void QuoteInto(std::string& out, const std::string& s) {
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  out += '"';
}

// Appends to one output string through the whole recursion. Text is quoted and null is not, so the
// string "null" and a null value look different.
void DebugInto(std::string& out, const Value& v) {
  if (v.IsNull()) {
    out += "null";
    return;
  }
  if (v.IsUnknown()) {
    out += "<unknown>";
    return;
  }
  switch (v.type().kind()) {
    case Kind::kBool:
      out += v.AsBool() ? "true" : "false";
      return;
    case Kind::kNumber:
      out += v.AsNumber().ToString();
      return;
    case Kind::kString:
      QuoteInto(out, v.AsString());
      return;
    case Kind::kList:
    case Kind::kSet: {
      // The prefix is what distinguishes a set from a list in the output; the elements follow in
      // the set's stored order.
      out += v.type().kind() == Kind::kSet ? "set[" : "[";
      bool first = true;
      for (const auto& e : v.Elements()) {
        if (!first) out += ", ";
        first = false;
        DebugInto(out, e);
      }
      out += "]";
      return;
    }
    case Kind::kMap:
    case Kind::kObject: {
      out += "{";
      bool first = true;
      for (const auto& [k, e] : v.Entries()) {
        if (!first) out += ", ";
        first = false;
        QuoteInto(out, k);
        out += " = ";
        DebugInto(out, e);
      }
      out += "}";
      return;
    }
    case Kind::kInvalid:
      out += "<invalid>";
      return;
  }
}

}  // namespace

uint64_t Value::Hash() const {
  // Starts fresh on each call and walks the whole value; nothing is cached, so hashing a large
  // value repeatedly costs the full walk each time.
  Hasher hs;
  HashInto(hs, *this);
  return hs.h;
}

std::string Value::DebugString() const {
  std::string out;
  DebugInto(out, *this);
  return out;
}

}  // namespace framework
