#include <fmt/format.h>

#include <cstring>
#include <limits>
#include <msgpack.hpp>

#include "base/format.h"
#include "framework/codec.h"
#include "framework/diagnostics.h"

namespace framework {

namespace {

// ---- encoding ----

using Packer = msgpack::packer<msgpack::sbuffer>;

void PackString(Packer& pk, const std::string& s) {
  pk.pack_str(static_cast<uint32_t>(s.size()));
  pk.pack_str_body(s.data(), static_cast<uint32_t>(s.size()));
}

void Pack(Packer& pk, const Value& v, const Type& type) {
  if (v.IsNull()) {
    pk.pack_nil();
    return;
  }
  if (v.IsUnknown()) {
    // The host's mark for "not yet known": extension type 0 with one zero byte.
    const char zero = 0;
    pk.pack_ext(1, 0);
    pk.pack_ext_body(&zero, 1);
    return;
  }
  switch (type.kind()) {
    case Kind::kBool:
      if (v.AsBool()) {
        pk.pack_true();
      } else {
        pk.pack_false();
      }
      return;
    case Kind::kNumber: {
      const Number& n = v.AsNumber();
      switch (n.form()) {
        case Number::Form::kInt:
          pk.pack_int64(n.AsInt());
          return;
        case Number::Form::kFloat:
          pk.pack_double(n.AsDouble());
          return;
        case Number::Form::kDecimal:
          PackString(pk, n.DecimalText());
          return;
      }
      return;
    }
    case Kind::kString:
      PackString(pk, v.AsString());
      return;
    case Kind::kList:
    case Kind::kSet:
      pk.pack_array(static_cast<uint32_t>(v.Elements().size()));
      for (const auto& e : v.Elements()) Pack(pk, e, type.Element());
      return;
    case Kind::kMap:
      pk.pack_map(static_cast<uint32_t>(v.Entries().size()));
      for (const auto& [k, e] : v.Entries()) {
        PackString(pk, k);
        Pack(pk, e, type.Element());
      }
      return;
    case Kind::kObject: {
      // Exactly the type's attributes, in the type's (ascending byte) order.
      const auto& attrs = type.Attributes();
      pk.pack_map(static_cast<uint32_t>(attrs.size()));
      for (const auto& [name, t] : attrs) {
        PackString(pk, name);
        Pack(pk, v.GetAttr(name), t);
      }
      return;
    }
    case Kind::kInvalid:
      pk.pack_nil();
      return;
  }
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

bool IsUnknownMark(const msgpack::object& o) {
  return o.type == msgpack::type::EXT && o.via.ext.type() == 0;
}

std::string_view StrOf(const msgpack::object& o) { return {o.via.str.ptr, o.via.str.size}; }

base::Result<Value> DecodeNumber(const msgpack::object& o, const PathFrame* at) {
  switch (o.type) {
    case msgpack::type::POSITIVE_INTEGER:
      if (o.via.u64 > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        auto n = Number::Parse(std::to_string(o.via.u64));
        if (!n.ok()) return Fail(at, n.error().message());
        return Value::NumberValue(*n);
      }
      return Value::Int(static_cast<int64_t>(o.via.u64));
    case msgpack::type::NEGATIVE_INTEGER:
      return Value::Int(o.via.i64);
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64:
      return Value::Float(o.via.f64);
    case msgpack::type::STR: {
      auto n = Number::Parse(StrOf(o));
      if (!n.ok()) return Fail(at, n.error().message());
      return Value::NumberValue(*n);
    }
    default:
      return Fail(at, "a number is required");
  }
}

base::Result<Value> Decode(const msgpack::object& o, const Type& type, const PathFrame* at) {
  if (o.type == msgpack::type::NIL) return Value::Null(type);
  if (IsUnknownMark(o)) return Value::Unknown(type);
  switch (type.kind()) {
    case Kind::kBool:
      if (o.type != msgpack::type::BOOLEAN) return Fail(at, "a bool is required");
      return Value::Bool(o.via.boolean);
    case Kind::kNumber:
      return DecodeNumber(o, at);
    case Kind::kString:
      if (o.type != msgpack::type::STR) return Fail(at, "a string is required");
      return Value::String(std::string(StrOf(o)));
    case Kind::kList:
    case Kind::kSet: {
      if (o.type != msgpack::type::ARRAY) {
        return Fail(at, type.kind() == Kind::kList ? "a list is required" : "a set is required");
      }
      std::vector<Value> elems;
      elems.reserve(o.via.array.size);
      for (uint32_t i = 0; i < o.via.array.size; ++i) {
        PathFrame f{at, PathStep::Kind::kElementKeyInt, {}, i};
        auto e = Decode(o.via.array.ptr[i], type.Element(), &f);
        if (!e.ok()) return e.error();
        elems.push_back(std::move(*e));
      }
      return type.kind() == Kind::kList ? Value::List(type.Element(), std::move(elems))
                                        : Value::Set(type.Element(), std::move(elems));
    }
    case Kind::kMap:
    case Kind::kObject: {
      const bool object = type.kind() == Kind::kObject;
      if (o.type != msgpack::type::MAP) {
        return Fail(at, object ? "an object is required" : "a map is required");
      }
      EntryList entries;
      entries.reserve(o.via.map.size);
      for (uint32_t i = 0; i < o.via.map.size; ++i) {
        const msgpack::object& k = o.via.map.ptr[i].key;
        if (k.type != msgpack::type::STR) return Fail(at, "a map key must be a string");
        std::string_view key = StrOf(k);
        const Type* t = &type.Element();
        if (object) {
          t = type.Attribute(std::string(key));
          if (t == nullptr) {
            return Fail(at, fmt::format("unsupported attribute {}", base::Quote(key)));
          }
        }
        PathFrame f{at, object ? PathStep::Kind::kAttributeName : PathStep::Kind::kElementKeyString,
                    key, 0};
        auto e = Decode(o.via.map.ptr[i].val, *t, &f);
        if (!e.ok()) return e.error();
        entries.emplace_back(std::string(key), std::move(*e));
      }
      // Sorted (and a repeated key's last value kept) by the constructors.
      return object ? Value::ObjectOfEntries(type, std::move(entries))
                    : Value::MapOfEntries(type.Element(), std::move(entries));
    }
    case Kind::kInvalid:
      break;
  }
  return Fail(at, "value of an invalid type");
}

}  // namespace

std::string EncodeMsgpack(const Value& value) {
  msgpack::sbuffer buf;
  Packer pk(buf);
  Pack(pk, value, value.type());
  return std::string(buf.data(), buf.size());
}

base::Result<Value> DecodeMsgpack(std::string_view bytes, const Type& type) {
  try {
    // Every element takes at least one byte, so no count can honestly exceed
    // the input's size; the limits keep a lying header from allocating gigabytes.
    size_t n = bytes.size();
    msgpack::unpack_limit limit(n, n, n, n, n, kMaxDecodeDepth);
    size_t offset = 0;
    msgpack::object_handle handle =
        msgpack::unpack(bytes.data(), bytes.size(), offset, nullptr, nullptr, limit);
    if (offset != bytes.size()) {
      return base::Error::New(
          fmt::format("msgpack: {} unexpected bytes after the value", bytes.size() - offset));
    }
    return Decode(handle.get(), type, nullptr);
  } catch (const msgpack::depth_size_overflow&) {
    return base::Error::New(
        fmt::format("msgpack: value nested deeper than {} levels", kMaxDecodeDepth));
  } catch (const msgpack::insufficient_bytes&) {
    return base::Error::New("msgpack: unexpected end of input");
  } catch (const std::exception& e) {
    return base::Error::New(fmt::format("msgpack: {}", e.what()));
  }
}

}  // namespace framework
