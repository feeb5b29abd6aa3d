#include "framework/string_map_builder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "framework/msgpack_wire.h"
#include "framework/value_internal.h"

namespace framework {
namespace {

// A map32 header, the longest there is.
constexpr size_t kHeaderRoom = 5;

// `bytes` holds a header of at most kHeaderRoom bytes followed by `count`
// entries in the encoder's form; the header is written into the room's end.
Value Finish(std::string bytes, size_t count) {
  std::string header;
  msgpack_wire::WriteContainer(header, /*map=*/true, count);
  const size_t start = kHeaderRoom - header.size();
  bytes.replace(start, header.size(), header);
  auto storage = std::make_shared<const std::string>(std::move(bytes));
  PackedStringMap packed;
  packed.count = count;
  packed.body = header.size();
  packed.bytes = std::string_view(*storage).substr(start);
  packed.storage = std::move(storage);
  return ValueInternals::PackedMap(Type::Map(Type::String()), std::move(packed));
}

// The shortest header of `s` and its bytes at `out`; after them.
char* PutStr(char* out, std::string_view s) {
  const size_t n = s.size();
  if (n < 32) {
    *out++ = static_cast<char>(0xa0 | n);
  } else if (n < 0x100) {
    *out++ = '\xd9';
    *out++ = static_cast<char>(n);
  } else if (n < 0x10000) {
    *out++ = '\xda';
    *out++ = static_cast<char>(n >> 8);
    *out++ = static_cast<char>(n);
  } else {
    *out++ = '\xdb';
    for (int shift = 24; shift >= 0; shift -= 8) *out++ = static_cast<char>(n >> shift);
  }
  std::memcpy(out, s.data(), n);
  return out + n;
}

// The longest header a string has.
constexpr size_t kStrHeaderRoom = 5;

}  // namespace

StringMapBuilder::StringMapBuilder() : bytes_(kHeaderRoom, '\0'), size_(kHeaderRoom) {}

void StringMapBuilder::Reserve(size_t bytes) {
  if (bytes_.size() < kHeaderRoom + bytes) bytes_.resize(kHeaderRoom + bytes);
}

void StringMapBuilder::Add(std::string_view name, std::string_view text) { Append(name, &text); }

void StringMapBuilder::Remove(std::string_view name) {
  Append(name, nullptr);
  in_order_ = false;
}

void StringMapBuilder::Clear() {
  // Also after a move out of the bytes, whose string is then unspecified.
  bytes_.assign(kHeaderRoom, '\0');
  size_ = kHeaderRoom;
  count_ = 0;
  last_name_offset_ = last_name_size_ = 0;
  in_order_ = true;
}

void StringMapBuilder::Append(std::string_view name, const std::string_view* text) {
  if (in_order_ && count_ > 0 &&
      std::string_view(bytes_.data() + last_name_offset_, last_name_size_) >= name) {
    in_order_ = false;
  }
  // Written in place: room for both headers and texts first, the string
  // growing by doubling past what Reserve made.
  const size_t most = 2 * kStrHeaderRoom + name.size() + (text != nullptr ? text->size() : 0);
  if (bytes_.size() - size_ < most) bytes_.resize(std::max(2 * bytes_.size(), size_ + most));
  char* out = PutStr(bytes_.data() + size_, name);
  last_name_offset_ = static_cast<size_t>(out - bytes_.data()) - name.size();
  last_name_size_ = name.size();
  if (text != nullptr) {
    out = PutStr(out, *text);
  } else {
    *out++ = '\xc0';
  }
  size_ = static_cast<size_t>(out - bytes_.data());
  ++count_;
}

Value StringMapBuilder::Build() {
  bytes_.resize(size_);
  Value built = in_order_ ? Finish(std::move(bytes_), count_) : BuildSorted();
  Clear();
  return built;
}

Value StringMapBuilder::BuildSorted() {
  struct Entry {
    std::string_view name;
    std::optional<std::string_view> text;
  };
  std::vector<Entry> entries;
  entries.reserve(count_);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data()) + kHeaderRoom;
  const auto* end = reinterpret_cast<const unsigned char*>(bytes_.data()) + bytes_.size();
  msgpack_wire::Item name, text;
  while (p < end) {
    msgpack_wire::ReadItem(p, end, name);
    msgpack_wire::ReadItem(p, end, text);
    entries.push_back({name.data, text.tag == msgpack_wire::Tag::kStr
                                      ? std::optional<std::string_view>(text.data)
                                      : std::nullopt});
  }
  // Stable: among entries of one name the last given stays last.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.name < b.name; });
  std::string sorted(kHeaderRoom, '\0');
  sorted.reserve(bytes_.size());
  size_t count = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (i + 1 < entries.size() && entries[i + 1].name == e.name) continue;
    if (!e.text) continue;
    msgpack_wire::WriteStr(sorted, e.name);
    msgpack_wire::WriteStr(sorted, *e.text);
    ++count;
  }
  return Finish(std::move(sorted), count);
}

namespace {

// Whether `names` leaves an entry of `all` unnamed; the entries it names go
// to `kept` when there is one, else the walk ends at the first unnamed one.
// Of `names` only the known entries count; of `all` only its known entries
// are walked (and kept).
bool WalkNamed(const Value& all, const Value& names, StringMapBuilder* kept) {
  KnownStringCursor entries(all), wanted(names);
  bool dropped = false;
  std::string_view key, text, name, unused;
  bool more_names = wanted.Next(name, unused);
  while (entries.Next(key, text)) {
    while (more_names && name < key) more_names = wanted.Next(name, unused);
    if (more_names && name == key) {
      if (kept != nullptr) kept->Add(key, text);
    } else {
      dropped = true;
      if (kept == nullptr) break;
    }
  }
  return dropped;
}

// The same walk over two maps kept packed, straight from their bytes: the
// named entries of `all` go to `kept` (when given) as runs of its bytes, which
// are already in the encoder's form; their count to `kept_count`.
bool WalkNamedPacked(const PackedStringMap& all, const PackedStringMap& names, std::string* kept,
                     size_t* kept_count) {
  PackedCursor entries(all), wanted(names);
  PackedEntry entry, name;
  auto next_name = [&wanted, &name] {
    while (wanted.Next(name)) {
      if (name.kind == PackedEntry::Kind::kString) return true;
    }
    return false;
  };
  bool more_names = next_name();
  bool dropped = false;
  const unsigned char* run = nullptr;  // the start of the run of kept bytes under way
  const unsigned char* at = entries.position();
  auto flush = [&](const unsigned char* end) {
    if (run != nullptr) {
      kept->append(reinterpret_cast<const char*>(run), static_cast<size_t>(end - run));
    }
    run = nullptr;
  };
  while (entries.Next(entry)) {
    const unsigned char* const begin = at;
    at = entries.position();
    if (entry.kind != PackedEntry::Kind::kString) {
      if (kept != nullptr) flush(begin);
      continue;
    }
    int order = -1;
    while (more_names && (order = name.key.compare(entry.key)) < 0) more_names = next_name();
    if (more_names && order == 0) {
      if (kept != nullptr) {
        if (run == nullptr) run = begin;
        ++*kept_count;
      }
      more_names = next_name();
    } else {
      dropped = true;
      if (kept == nullptr) break;
      flush(begin);
    }
  }
  if (kept != nullptr) flush(at);
  return dropped;
}

}  // namespace

Value StringMapEntriesNamedIn(const Value& all, const Value& names) {
  const PackedStringMap* packed_all = ValueInternals::Packed(all);
  const PackedStringMap* packed_names = ValueInternals::Packed(names);
  if (packed_all != nullptr && packed_names != nullptr) {
    // Usually every entry is named: one walk that copies nothing tells.
    if (!WalkNamedPacked(*packed_all, *packed_names, nullptr, nullptr)) return all;
    if (packed_names->count == 0) return Value::StringMap({});
    std::string kept(kHeaderRoom, '\0');
    kept.reserve(packed_all->bytes.size() + kHeaderRoom);
    size_t count = 0;
    WalkNamedPacked(*packed_all, *packed_names, &kept, &count);
    return Finish(std::move(kept), count);
  }
  if (all.IsKnown() && !WalkNamed(all, names, nullptr)) return all;
  if (names.Length() == 0) return Value::StringMap({});
  StringMapBuilder kept;
  WalkNamed(all, names, &kept);
  return kept.Build();
}

}  // namespace framework
