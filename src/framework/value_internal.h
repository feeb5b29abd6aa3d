// Maps of strings kept in their MessagePack form. Internal to the framework.
//
// A state's large maps (config vars: thousands of entries) usually travel
// from the host through a plan or an apply and back without anyone looking at
// a single entry. The decoder therefore keeps a map of strings that arrives in
// the encoder's own form (shortest headers, keys unique and ascending) as its
// bytes: the value answers its size and whether it holds nulls or unknowns at
// once, compares and re-encodes by bytes, and builds its entries only when
// someone asks for them (Value::Entries, once, thread-safe).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/msgpack_wire.h"
#include "framework/value.h"

namespace framework {

struct PackedStringMap {
  // The whole map in the encoder's form, header included, inside what
  // `storage` keeps alive: the map's own copy, or the whole document it was
  // decoded from (a copy, or the caller's bytes when the caller shares
  // them), shared by every large map in it.
  std::shared_ptr<const void> storage;
  std::string_view bytes;
  size_t count = 0;
  size_t body = 0;  // offset of the first key (the header's length)
  bool has_null = false;
  bool has_unknown = false;
};

// One entry of a packed map, pointing into its bytes.
struct PackedEntry {
  enum class Kind { kNull, kUnknown, kString };
  std::string_view key;
  Kind kind = Kind::kNull;
  std::string_view text;  // kString
};

// Walks the entries of a packed map in key order. The bytes were checked when
// the map was packed (shortest string headers, values that are strings, nil
// or the unknown mark), so the walk reads them without checks of its own.
class PackedCursor {
 public:
  explicit PackedCursor(const PackedStringMap& m)
      : p_(reinterpret_cast<const unsigned char*>(m.bytes.data()) + m.body),
        end_(reinterpret_cast<const unsigned char*>(m.bytes.data()) + m.bytes.size()) {}

  bool Next(PackedEntry& e) {
    if (p_ >= end_) return false;
    e.key = TakeStr(p_);
    switch (*p_) {
      case 0xc0:
        e.kind = PackedEntry::Kind::kNull;
        e.text = {};
        ++p_;
        break;
      case 0xd4:  // the unknown mark: d4 00 00
        e.kind = PackedEntry::Kind::kUnknown;
        e.text = {};
        p_ += 3;
        break;
      default:
        e.kind = PackedEntry::Kind::kString;
        e.text = TakeStr(p_);
        break;
    }
    return true;
  }

  // Where the next entry's bytes begin (the end of the map after the last).
  const unsigned char* position() const { return p_; }

 private:
  static std::string_view TakeStr(const unsigned char*& p) {
    size_t header, n;
    const unsigned char b = *p;
    if ((b & 0xe0) == 0xa0) {
      header = 1;
      n = b & 0x1f;
    } else if (b == 0xd9) {
      header = 2;
      n = p[1];
    } else if (b == 0xda) {
      header = 3;
      n = static_cast<size_t>(msgpack_wire::detail::Big(p + 1, 2));
    } else {  // 0xdb
      header = 5;
      n = static_cast<size_t>(msgpack_wire::detail::Big(p + 1, 4));
    }
    const std::string_view s(reinterpret_cast<const char*>(p + header), n);
    p += header + n;
    return s;
  }

  const unsigned char* p_;
  const unsigned char* end_;
};

// Walks the known entries of a map of strings in key order: from the bytes
// of a packed map, from the entries of any other (nulls and unknowns left
// out). The map must outlive the walk.
class KnownStringCursor {
 public:
  explicit KnownStringCursor(const Value& map);
  // The number of entries the map has, known or not: room to reserve.
  size_t capacity_hint() const { return hint_; }
  bool Next(std::string_view& key, std::string_view& text) {
    if (packed_) {
      PackedEntry e;
      while (packed_->Next(e)) {
        if (e.kind != PackedEntry::Kind::kString) continue;
        key = e.key;
        text = e.text;
        return true;
      }
      return false;
    }
    return NextEntry(key, text);
  }

 private:
  bool NextEntry(std::string_view& key, std::string_view& text);

  std::optional<PackedCursor> packed_;
  EntryList::const_iterator next_, end_;
  size_t hint_ = 0;
};

// Checks whether the map whose encoding starts at `p` is a map of strings in
// the encoder's form; if so, returns it with `bytes` pointing into the input
// and no storage yet (the caller provides it), and moves `p` after the map.
// Otherwise std::nullopt, and `p` is left alone.
std::optional<PackedStringMap> PackStringMap(const unsigned char*& p, const unsigned char* end);

struct ValueInternals {
  // A known map of `map_type` (a map of strings) holding `packed`.
  static Value PackedMap(const Type& map_type, PackedStringMap packed);
  // The packed form of a map value, or null when it has none.
  static const PackedStringMap* Packed(const Value& v);
};

}  // namespace framework
