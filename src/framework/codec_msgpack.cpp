// The MessagePack codec, straight over the bytes: values are built from the
// input as it is read, with no intermediate tree, and maps of strings in the
// encoder's own form are kept as their bytes (value_internal.h).
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>

#include "base/format.h"
#include "base/mutex.h"
#include "framework/codec.h"
#include "framework/diagnostics.h"
#include "framework/msgpack_wire.h"
#include "framework/value_internal.h"

namespace framework {

namespace wire = msgpack_wire;

// ---- packed maps ----

namespace {

// A string of 32 bytes or more in its shortest form at `q`.
bool ReadLongShortestStr(const unsigned char*& q, const unsigned char* end, std::string_view& out) {
  const size_t left = static_cast<size_t>(end - q);
  if (left == 0) return false;
  const unsigned char b = *q;
  size_t header = 0, n = 0;
  if (b == 0xd9 && left >= 2) {
    header = 2;
    n = q[1];
    if (n < 32) return false;
  } else if (b == 0xda && left >= 3) {
    header = 3;
    n = size_t{q[1]} << 8 | q[2];
    if (n < 0x100) return false;
  } else if (b == 0xdb && left >= 5) {
    header = 5;
    n = size_t{q[1]} << 24 | size_t{q[2]} << 16 | size_t{q[3]} << 8 | q[4];
    if (n < 0x10000) return false;
  } else {
    return false;
  }
  if (left - header < n) return false;
  out = std::string_view(reinterpret_cast<const char*>(q + header), n);
  q += header + n;
  return true;
}

// A string in its shortest form at `q`, as the encoder writes it; the short
// ones (most keys and texts of a state's maps) read here, in line.
inline bool ReadShortestStr(const unsigned char*& q, const unsigned char* end,
                            std::string_view& out) {
  if (q < end && (*q & 0xe0) == 0xa0) {
    const size_t n = *q & 0x1f;
    if (static_cast<size_t>(end - q) - 1 < n) return false;
    out = std::string_view(reinterpret_cast<const char*>(q + 1), n);
    q += 1 + n;
    return true;
  }
  return ReadLongShortestStr(q, end, out);
}

// a < b in byte order, compared a word at a time: keys of large maps tend to
// share long prefixes ("CONFIG_VAR_0001", "CONFIG_VAR_0002").
inline bool ByteLess(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) {
      // The first differing byte in memory order.
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(x ^ y)
                                                                 : std::countl_zero(x ^ y);
      const size_t k = i + static_cast<size_t>(bit / 8);
      return static_cast<unsigned char>(a[k]) < static_cast<unsigned char>(b[k]);
    }
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

}  // namespace

std::optional<PackedStringMap> PackStringMap(const unsigned char*& p, const unsigned char* end) {
  const unsigned char* q = p;
  wire::Item it;
  if (wire::ReadItem(q, end, it) != wire::ReadStatus::kOk || it.tag != wire::Tag::kMap ||
      !it.shortest) {
    return std::nullopt;
  }
  PackedStringMap m;
  m.count = it.count;
  m.body = static_cast<size_t>(q - p);
  std::string_view previous, key, text;
  for (uint32_t i = 0; i < it.count; ++i) {
    if (!ReadShortestStr(q, end, key)) return std::nullopt;
    // Strictly ascending keys: sorted and unique, as a Value holds them.
    if (i > 0 && !ByteLess(previous, key)) return std::nullopt;
    previous = key;
    if (q < end && *q == 0xc0) {
      m.has_null = true;
      ++q;
    } else if (end - q >= 3 && q[0] == 0xd4 && q[1] == 0 && q[2] == 0) {
      // Only the encoder's own unknown mark.
      m.has_unknown = true;
      q += 3;
    } else if (!ReadShortestStr(q, end, text)) {
      return std::nullopt;
    }
  }
  m.bytes = std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(q - p));
  p = q;
  return m;
}

namespace {

// ---- encoding ----

size_t StrSize(size_t n) { return n + (n < 32 ? 1 : n < 0x100 ? 2 : n < 0x10000 ? 3 : 5); }
size_t ContainerSize(size_t n) { return n < 16 ? 1 : n < 0x10000 ? 3 : 5; }

size_t IntSize(int64_t v) {
  if (v >= 0) {
    const auto u = static_cast<uint64_t>(v);
    return u < 128 ? 1 : u < 0x100 ? 2 : u < 0x10000 ? 3 : u < 0x100000000ull ? 5 : 9;
  }
  return v >= -32 ? 1 : v >= -128 ? 2 : v >= -32768 ? 3 : v >= -2147483648ll ? 5 : 9;
}

// The exact length Pack writes, so the output is allocated once: a state of
// large maps is mostly a few long copies, and a growing buffer would copy
// them again on every doubling.
size_t PackedSize(const Value& v, const Type& type) {
  if (v.IsNull()) return 1;
  if (v.IsUnknown()) return 3;
  switch (type.kind()) {
    case Kind::kBool:
      return 1;
    case Kind::kNumber: {
      const Number& n = v.AsNumber();
      switch (n.form()) {
        case Number::Form::kInt:
          return IntSize(n.AsInt());
        case Number::Form::kFloat:
          return 9;
        case Number::Form::kDecimal:
          return StrSize(n.DecimalText().size());
      }
      return 0;
    }
    case Kind::kString:
      return StrSize(v.AsString().size());
    case Kind::kList:
    case Kind::kSet: {
      size_t n = ContainerSize(v.Elements().size());
      for (const auto& e : v.Elements()) n += PackedSize(e, type.Element());
      return n;
    }
    case Kind::kMap: {
      if (const PackedStringMap* packed = ValueInternals::Packed(v);
          packed != nullptr && type.Element().kind() == Kind::kString) {
        return packed->bytes.size();
      }
      size_t n = ContainerSize(v.Entries().size());
      for (const auto& [k, e] : v.Entries()) n += StrSize(k.size()) + PackedSize(e, type.Element());
      return n;
    }
    case Kind::kObject: {
      const auto& attrs = type.Attributes();
      const EntryList& entries = v.Entries();
      auto it = entries.begin();
      size_t n = ContainerSize(attrs.size());
      for (const auto& [name, t] : attrs) {
        n += StrSize(name.size());
        while (it != entries.end() && it->first < name) ++it;
        n += it != entries.end() && it->first == name ? PackedSize(it->second, t) : 1;
      }
      return n;
    }
    case Kind::kInvalid:
      return 1;
  }
  return 0;
}

void Pack(std::string& out, const Value& v, const Type& type) {
  if (v.IsNull()) {
    wire::WriteNil(out);
    return;
  }
  if (v.IsUnknown()) {
    wire::WriteUnknown(out);
    return;
  }
  switch (type.kind()) {
    case Kind::kBool:
      wire::WriteBool(out, v.AsBool());
      return;
    case Kind::kNumber: {
      const Number& n = v.AsNumber();
      switch (n.form()) {
        case Number::Form::kInt:
          wire::WriteInt(out, n.AsInt());
          return;
        case Number::Form::kFloat:
          wire::WriteDouble(out, n.AsDouble());
          return;
        case Number::Form::kDecimal:
          wire::WriteStr(out, n.DecimalText());
          return;
      }
      return;
    }
    case Kind::kString:
      wire::WriteStr(out, v.AsString());
      return;
    case Kind::kList:
    case Kind::kSet:
      wire::WriteContainer(out, false, v.Elements().size());
      for (const auto& e : v.Elements()) Pack(out, e, type.Element());
      return;
    case Kind::kMap: {
      if (const PackedStringMap* packed = ValueInternals::Packed(v);
          packed != nullptr && type.Element().kind() == Kind::kString) {
        out.append(packed->bytes);  // already the bytes this function would write
        return;
      }
      wire::WriteContainer(out, true, v.Entries().size());
      for (const auto& [k, e] : v.Entries()) {
        wire::WriteStr(out, k);
        Pack(out, e, type.Element());
      }
      return;
    }
    case Kind::kObject: {
      // Exactly the type's attributes, in the type's (ascending byte) order;
      // the value's attributes are sorted the same way, so one walk finds them.
      const auto& attrs = type.Attributes();
      const EntryList& entries = v.Entries();
      auto it = entries.begin();
      wire::WriteContainer(out, true, attrs.size());
      for (const auto& [name, t] : attrs) {
        wire::WriteStr(out, name);
        while (it != entries.end() && it->first < name) ++it;
        if (it != entries.end() && it->first == name) {
          Pack(out, it->second, t);
        } else {
          wire::WriteNil(out);
        }
      }
      return;
    }
    case Kind::kInvalid:
      wire::WriteNil(out);
      return;
  }
}

// ---- checking the bytes ----

base::Error WireError(wire::ReadStatus st) {
  return base::Error::New(st == wire::ReadStatus::kEnd ? "msgpack: unexpected end of input"
                                                       : "msgpack: parse error");
}

// Finds what is wrong with the bytes of a document, the first fault in input
// order, whatever the type: the decoder asks when it fails, so malformed
// bytes are reported as such even after a value of the wrong type. Nesting is
// tracked with a fixed stack, not recursion.
base::Error CheckWire(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  // Every element takes at least one byte, so no count can honestly exceed
  // the input's size.
  const uint64_t limit = bytes.size();
  uint64_t pending[kMaxDecodeDepth];
  int depth = 0;
  do {
    wire::Item it;
    if (wire::ReadStatus st = wire::ReadItem(p, end, it); st != wire::ReadStatus::kOk) {
      return WireError(st);
    }
    if (it.tag == wire::Tag::kArray || it.tag == wire::Tag::kMap) {
      const bool map = it.tag == wire::Tag::kMap;
      if (it.count > limit) {
        return base::Error::New(map ? "msgpack: map size overflow"
                                    : "msgpack: array size overflow");
      }
      if (depth >= kMaxDecodeDepth) {
        return base::Error::New(
            fmt::format("msgpack: value nested deeper than {} levels", kMaxDecodeDepth));
      }
      const uint64_t items = map ? uint64_t{it.count} * 2 : it.count;
      if (items > 0) {
        pending[depth++] = items;
        continue;
      }
    }
    // One item complete: it may complete its container, and so on outwards.
    while (depth > 0 && --pending[depth - 1] == 0) --depth;
  } while (depth > 0);
  if (p != end) {
    return base::Error::New(
        fmt::format("msgpack: {} unexpected bytes after the value", static_cast<size_t>(end - p)));
  }
  return base::Error();
}

// ---- decoding ----

// The path to the value being decoded, as a chain of frames on the stack: it
// is turned into an AttributePath only when decoding fails, so large maps pay
// nothing for it.
struct PathFrame {
  const PathFrame* parent;
  PathStep::Kind kind;
  std::string_view name;
  int64_t index;
};

AttributePath ToPath(const PathFrame* f) {
  AttributePath path;
  for (; f != nullptr; f = f->parent) {
    switch (f->kind) {
      case PathStep::Kind::kAttributeName:
        path.push_back(PathStep::Attribute(std::string(f->name)));
        break;
      case PathStep::Kind::kElementKeyString:
        path.push_back(PathStep::Key(std::string(f->name)));
        break;
      case PathStep::Kind::kElementKeyInt:
        path.push_back(PathStep::Index(f->index));
        break;
    }
  }
  return AttributePath(path.rbegin(), path.rend());
}

base::Error Fail(const PathFrame* at, std::string message) {
  return ErrorAt(ToPath(at), std::move(message));
}

// Copies of large documents, with their buffers recycled: a plan or an apply
// of a large state copies megabytes per call, and fresh memory costs a page
// fault per page, more than the copy itself. A few buffers are kept, within a
// bound, for the next calls; the pool lives as long as the process.
class DocumentPool {
 public:
  static DocumentPool& Instance() {
    static DocumentPool* pool = new DocumentPool();  // never destroyed: buffers return late
    return *pool;
  }

  std::shared_ptr<const std::string> Copy(std::string_view bytes) {
    std::unique_ptr<std::string> buffer;
    {
      base::MutexLock lock(mu_);
      // The smallest free buffer that holds the document.
      auto best = free_.end();
      for (auto it = free_.begin(); it != free_.end(); ++it) {
        if ((*it)->capacity() >= bytes.size() &&
            (best == free_.end() || (*it)->capacity() < (*best)->capacity())) {
          best = it;
        }
      }
      if (best != free_.end()) {
        buffer = std::move(*best);
        kept_ -= buffer->capacity();
        free_.erase(best);
      }
    }
    if (!buffer) buffer = std::make_unique<std::string>();
    buffer->assign(bytes.data(), bytes.size());
    return std::shared_ptr<const std::string>(buffer.release(), [this](const std::string* s) {
      Return(std::unique_ptr<std::string>(const_cast<std::string*>(s)));
    });
  }

 private:
  static constexpr size_t kMaxBuffers = 8;
  static constexpr size_t kMaxKeptBytes = size_t{32} << 20;

  void Return(std::unique_ptr<std::string> buffer) {
    base::MutexLock lock(mu_);
    if (free_.size() < kMaxBuffers && kept_ + buffer->capacity() <= kMaxKeptBytes) {
      kept_ += buffer->capacity();
      free_.push_back(std::move(buffer));
    }
  }

  base::Mutex mu_;
  std::vector<std::unique_ptr<std::string>> free_ QV_GUARDED_BY(mu_);
  size_t kept_ QV_GUARDED_BY(mu_) = 0;
};

std::shared_ptr<const std::string> DocumentCopy(std::string_view bytes) {
  return DocumentPool::Instance().Copy(bytes);
}

// What a pass over the bytes yields: the value, or only the verdict whether
// the bytes decode against the type (a validating skip for inputs whose value
// is not needed; it allocates nothing, and its errors are the decoder's).
enum class Pass { kBuild, kCheck };

// Walks the value in one pass over the bytes, building it in the kBuild pass.
// Every read is bounds-checked; a fault in the bytes stops it with a
// placeholder error (Broken), and the caller asks CheckWire for the real
// message.
template <Pass kPass>
class Decoder {
 public:
  static constexpr bool kBuild = kPass == Pass::kBuild;

  // `owner`, when given, keeps the bytes alive: large maps share it instead
  // of a copy.
  Decoder(const unsigned char* p, const unsigned char* end, std::shared_ptr<const void> owner)
      : begin_(p), p_(p), end_(end), owner_(std::move(owner)) {}

  bool AtEnd() const { return p_ == end_; }

  base::Result<Value> Decode(const Type& type, const PathFrame* at, int depth) {
    const unsigned char* start = p_;
    wire::Item it;
    if (wire::ReadItem(p_, end_, it) != wire::ReadStatus::kOk) return Broken();
    if (it.tag == wire::Tag::kArray || it.tag == wire::Tag::kMap) {
      // No honest count exceeds the bytes left: each element takes one at least.
      if (depth >= kMaxDecodeDepth || it.count > static_cast<size_t>(end_ - p_)) return Broken();
    }
    if (it.tag == wire::Tag::kNil) return Make([&] { return Value::Null(type); });
    if (it.tag == wire::Tag::kExt && it.ext_type == 0) {
      return Make([&] { return Value::Unknown(type); });
    }
    switch (type.kind()) {
      case Kind::kBool:
        if (it.tag != wire::Tag::kBool) return Fail(at, "a bool is required");
        return Make([&] { return Value::Bool(it.boolean); });
      case Kind::kNumber:
        switch (it.tag) {
          case wire::Tag::kUint:
            if (it.u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
              return ParsedNumber(std::to_string(it.u), at);
            }
            return Make([&] { return Value::Int(static_cast<int64_t>(it.u)); });
          case wire::Tag::kInt:
            return Make([&] { return Value::Int(it.i); });
          case wire::Tag::kFloat32:
          case wire::Tag::kFloat64:
            return Make([&] { return Value::Float(it.f); });
          case wire::Tag::kStr:
            return ParsedNumber(it.data, at);
          default:
            return Fail(at, "a number is required");
        }
      case Kind::kString:
        if (it.tag != wire::Tag::kStr) return Fail(at, "a string is required");
        return Make([&] { return Value::String(std::string(it.data)); });
      case Kind::kList:
      case Kind::kSet: {
        if (it.tag != wire::Tag::kArray) {
          return Fail(at, type.kind() == Kind::kList ? "a list is required" : "a set is required");
        }
        std::vector<Value> elems;
        if constexpr (kBuild) elems.reserve(it.count);
        ElementCache cache(&type.Element());
        for (uint32_t i = 0; i < it.count; ++i) {
          if constexpr (kBuild) {
            if (const Value* shared = cache.Take(p_, end_)) {
              elems.push_back(*shared);
              continue;
            }
          }
          PathFrame f{at, PathStep::Kind::kElementKeyInt, {}, i};
          auto e = Decode(type.Element(), &f, depth + 1);
          if (!e.ok()) return e.error();
          if constexpr (kBuild) elems.push_back(std::move(*e));
        }
        return Make([&] {
          return type.kind() == Kind::kList ? Value::List(type.Element(), std::move(elems))
                                            : Value::Set(type.Element(), std::move(elems));
        });
      }
      case Kind::kMap:
      case Kind::kObject: {
        const bool object = type.kind() == Kind::kObject;
        if (it.tag != wire::Tag::kMap) {
          return Fail(at, object ? "an object is required" : "a map is required");
        }
        if (!object && type.Element().kind() == Kind::kString) {
          const unsigned char* q = start;
          if (auto packed = PackStringMap(q, end_)) {
            p_ = q;
            if constexpr (!kBuild) return Value();
            Store(*packed);
            return ValueInternals::PackedMap(type, std::move(*packed));
          }
        }
        EntryList entries;
        if constexpr (kBuild) entries.reserve(it.count);
        ElementCache cache(object ? nullptr : &type.Element());
        for (uint32_t i = 0; i < it.count; ++i) {
          wire::Item k;
          if (wire::ReadItem(p_, end_, k) != wire::ReadStatus::kOk) return Broken();
          if (k.tag != wire::Tag::kStr) return Fail(at, "a map key must be a string");
          std::string_view key = k.data;
          const Type* t = &type.Element();
          if (object) {
            t = type.Attribute(std::string(key));
            if (t == nullptr) {
              return Fail(at, fmt::format("unsupported attribute {}", base::Quote(key)));
            }
          } else if constexpr (kBuild) {
            if (const Value* shared = cache.Take(p_, end_)) {
              entries.emplace_back(std::string(key), *shared);
              continue;
            }
          }
          PathFrame f{at,
                      object ? PathStep::Kind::kAttributeName : PathStep::Kind::kElementKeyString,
                      key, 0};
          auto e = Decode(*t, &f, depth + 1);
          if (!e.ok()) return e.error();
          if constexpr (kBuild) entries.emplace_back(std::string(key), std::move(*e));
        }
        // Sorted (and a repeated key's last value kept) by the constructors.
        return Make([&] {
          return object ? Value::ObjectOfEntries(type, std::move(entries))
                        : Value::MapOfEntries(type.Element(), std::move(entries));
        });
      }
      case Kind::kInvalid:
        break;
    }
    return Fail(at, "value of an invalid type");
  }

 private:
  static base::Error Broken() { return base::Error::New("msgpack: parse error"); }

  // The value `build` makes, in the pass that builds values.
  template <class Build>
  static Value Make(Build&& build) {
    if constexpr (kBuild) {
      return build();
    } else {
      return Value();
    }
  }

  static base::Result<Value> ParsedNumber(std::string_view text, const PathFrame* at) {
    auto n = Number::Parse(text);
    if (!n.ok()) return Fail(at, n.error().message());
    return Make([&] { return Value::NumberValue(*n); });
  }

  // The null and the unknown element of one collection, made once and shared
  // by every such element: a nil is one byte of input, and a value of its own
  // would cost a hundred times that.
  class ElementCache {
   public:
    // `element`: the collection's element type (it outlives the cache), or
    // null for an object, whose attributes differ in type.
    explicit ElementCache(const Type* element) : element_(element) {}

    // The shared value when the next item is a nil or the unknown mark (and
    // `p` moved past it); null otherwise.
    const Value* Take(const unsigned char*& p, const unsigned char* end) {
      if (element_ == nullptr || p == end) return nullptr;
      if (*p == 0xc0) {
        ++p;
        if (!null_) null_ = Value::Null(*element_);
        return &*null_;
      }
      if (end - p >= 3 && p[0] == 0xd4 && p[1] == 0 && p[2] == 0) {
        p += 3;
        if (!unknown_) unknown_ = Value::Unknown(*element_);
        return &*unknown_;
      }
      return nullptr;
    }

   private:
    const Type* element_;
    std::optional<Value> null_;
    std::optional<Value> unknown_;
  };

  // A small map gets a copy of its own bytes; large ones share the caller's
  // bytes when its owner keeps them alive, else one copy of the whole input,
  // so a state holding big maps is copied at most once, whatever their
  // number.
  void Store(PackedStringMap& m) {
    constexpr size_t kShareFrom = 4096;
    const size_t offset =
        static_cast<size_t>(m.bytes.data() - reinterpret_cast<const char*>(begin_));
    if (m.bytes.size() < kShareFrom) {
      auto copy = std::make_shared<const std::string>(m.bytes);
      m.bytes = *copy;
      m.storage = std::move(copy);
      return;
    }
    if (owner_) {
      m.storage = owner_;
      return;
    }
    if (!document_) {
      document_ = DocumentCopy(std::string_view(reinterpret_cast<const char*>(begin_),
                                                static_cast<size_t>(end_ - begin_)));
    }
    m.storage = document_;
    m.bytes = std::string_view(*document_).substr(offset, m.bytes.size());
  }

  const unsigned char* begin_;
  const unsigned char* p_;
  const unsigned char* end_;
  const std::shared_ptr<const void> owner_;
  std::shared_ptr<const std::string> document_;
};

}  // namespace

std::string EncodeMsgpack(const Value& value) {
  std::string out;
  out.reserve(PackedSize(value, value.type()));
  Pack(out, value, value.type());
  return out;
}

namespace {

template <Pass kPass>
base::Result<Value> Run(std::string_view bytes, const Type& type,
                        std::shared_ptr<const void> owner = nullptr) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  Decoder<kPass> decoder(p, p + bytes.size(), std::move(owner));
  auto v = decoder.Decode(type, nullptr, 0);
  if (v.ok() && decoder.AtEnd()) return v;
  // A fault in the bytes comes before any type error.
  if (base::Error err = CheckWire(bytes)) return err;
  return v;
}

}  // namespace

base::Result<Value> DecodeMsgpack(std::string_view bytes, const Type& type) {
  return Run<Pass::kBuild>(bytes, type);
}

base::Result<Value> DecodeMsgpack(std::string_view bytes, const Type& type,
                                  std::shared_ptr<const void> owner) {
  return Run<Pass::kBuild>(bytes, type, std::move(owner));
}

base::Error CheckMsgpack(std::string_view bytes, const Type& type) {
  return Run<Pass::kCheck>(bytes, type).error();
}

}  // namespace framework
