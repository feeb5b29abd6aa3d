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

struct Decoder {
  AttributePath path;

  base::Error Fail(std::string message) const { return ErrorAt(path, std::move(message)); }

  static bool IsUnknownMark(const msgpack::object& o) {
    return o.type == msgpack::type::EXT && o.via.ext.type() == 0;
  }

  base::Result<std::string> Key(const msgpack::object& o) const {
    if (o.type != msgpack::type::STR) return Fail("a map key must be a string");
    return std::string(o.via.str.ptr, o.via.str.size);
  }

  base::Result<Value> Decode(const msgpack::object& o, const Type& type) {
    if (o.type == msgpack::type::NIL) return Value::Null(type);
    if (IsUnknownMark(o)) return Value::Unknown(type);
    switch (type.kind()) {
      case Kind::kBool:
        if (o.type != msgpack::type::BOOLEAN) return Fail("a bool is required");
        return Value::Bool(o.via.boolean);
      case Kind::kNumber:
        return DecodeNumber(o);
      case Kind::kString:
        if (o.type != msgpack::type::STR) return Fail("a string is required");
        return Value::String(std::string(o.via.str.ptr, o.via.str.size));
      case Kind::kList:
      case Kind::kSet: {
        if (o.type != msgpack::type::ARRAY) {
          return Fail(type.kind() == Kind::kList ? "a list is required" : "a set is required");
        }
        std::vector<Value> elems;
        elems.reserve(o.via.array.size);
        for (uint32_t i = 0; i < o.via.array.size; ++i) {
          path.push_back(PathStep::Index(i));
          auto e = Decode(o.via.array.ptr[i], type.Element());
          path.pop_back();
          if (!e.ok()) return e.error();
          elems.push_back(std::move(*e));
        }
        return type.kind() == Kind::kList ? Value::List(type.Element(), std::move(elems))
                                          : Value::Set(type.Element(), std::move(elems));
      }
      case Kind::kMap: {
        if (o.type != msgpack::type::MAP) return Fail("a map is required");
        std::map<std::string, Value> entries;
        for (uint32_t i = 0; i < o.via.map.size; ++i) {
          auto key = Key(o.via.map.ptr[i].key);
          if (!key.ok()) return key.error();
          path.push_back(PathStep::Key(*key));
          auto e = Decode(o.via.map.ptr[i].val, type.Element());
          path.pop_back();
          if (!e.ok()) return e.error();
          entries.insert_or_assign(std::move(*key), std::move(*e));
        }
        return Value::Map(type.Element(), std::move(entries));
      }
      case Kind::kObject: {
        if (o.type != msgpack::type::MAP) return Fail("an object is required");
        std::map<std::string, Value> attrs;
        for (uint32_t i = 0; i < o.via.map.size; ++i) {
          auto key = Key(o.via.map.ptr[i].key);
          if (!key.ok()) return key.error();
          const Type* t = type.Attribute(*key);
          if (t == nullptr) return Fail(fmt::format("unsupported attribute {}", base::Quote(*key)));
          path.push_back(PathStep::Attribute(*key));
          auto e = Decode(o.via.map.ptr[i].val, *t);
          path.pop_back();
          if (!e.ok()) return e.error();
          attrs.insert_or_assign(std::move(*key), std::move(*e));
        }
        return Value::Object(type, std::move(attrs));
      }
      case Kind::kInvalid:
        break;
    }
    return Fail("value of an invalid type");
  }

  base::Result<Value> DecodeNumber(const msgpack::object& o) {
    switch (o.type) {
      case msgpack::type::POSITIVE_INTEGER:
        if (o.via.u64 > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          auto n = Number::Parse(std::to_string(o.via.u64));
          if (!n.ok()) return Fail(n.error().message());
          return Value::NumberValue(*n);
        }
        return Value::Int(static_cast<int64_t>(o.via.u64));
      case msgpack::type::NEGATIVE_INTEGER:
        return Value::Int(o.via.i64);
      case msgpack::type::FLOAT32:
      case msgpack::type::FLOAT64:
        return Value::Float(o.via.f64);
      case msgpack::type::STR: {
        auto n = Number::Parse(std::string_view(o.via.str.ptr, o.via.str.size));
        if (!n.ok()) return Fail(n.error().message());
        return Value::NumberValue(*n);
      }
      default:
        return Fail("a number is required");
    }
  }
};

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
    Decoder d;
    return d.Decode(handle.get(), type);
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
