/*
 * Turns JSON text into typed values and back. Both decoding entry points parse the text first,
 * then give the tree to one recursive decoder that follows the wanted type and checks the JSON
 * against it. They differ in what they do with members the type lacks and with the unknown marker.
 * Encoding builds a JSON tree from the value and dumps it.
 */
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/bounded_json.h"
#include "base/format.h"
#include "framework/codec.h"
#include "framework/diagnostics.h"

namespace framework {

namespace {

using nlohmann::json;

// Serves one document. `path` is the current position: a step is pushed before each descent and
// popped right after it, so an error raised deep inside names the exact spot. `dropped` is
// borrowed and may be null.
struct JsonDecoder {
  AttributePath path;
  std::vector<std::string>* dropped;
  std::string_view unknown_marker = {};  // empty: no marker

  base::Error Fail(std::string message) const { return ErrorAt(path, std::move(message)); }

  base::Result<Value> Decode(const json& j, const Type& type) {
    // Null and the marker are tested before the type, so either is accepted where a list, map or
    // object is wanted, not just for primitives.
    if (j.is_null()) return Value::Null(type);
    if (!unknown_marker.empty() && j.is_string() &&
        j.get_ref<const std::string&>() == unknown_marker) {
      return Value::Unknown(type);
    }
    switch (type.kind()) {
      case Kind::kBool:
        if (j.is_boolean()) return Value::Bool(j.get<bool>());
        if (j.is_string()) {
          const auto& s = j.get_ref<const std::string&>();
          if (s == "true") return Value::Bool(true);
          if (s == "false") return Value::Bool(false);
        }
        return Fail("a bool is required");
      case Kind::kNumber:
        // Unsigned integers go through text because they may not fit int64_t: 18446744073709551615
        // would not survive the cast that the signed branch below makes.
        if (j.is_number_integer() && j.is_number_unsigned()) {
          auto n = Number::Parse(std::to_string(j.get<uint64_t>()));
          if (n.ok()) return Value::NumberValue(*n);
        }
        if (j.is_number_integer()) return Value::Int(j.get<int64_t>());
        if (j.is_number_float()) return Value::Float(j.get<double>());
        if (j.is_string()) {
          auto n = Number::Parse(j.get_ref<const std::string&>());
          if (n.ok()) return Value::NumberValue(*n);
        }
        return Fail("a number is required");
      case Kind::kString:
        if (j.is_string()) return Value::String(j.get<std::string>());
        if (j.is_boolean()) return Value::String(j.get<bool>() ? "true" : "false");
        // dump() gives the number's JSON text, so 5 becomes "5".
        if (j.is_number_integer() || j.is_number_float()) return Value::String(j.dump());
        return Fail("a string is required");
      case Kind::kList:
      case Kind::kSet: {
        if (!j.is_array()) {
          return Fail(type.kind() == Kind::kList ? "a list is required" : "a set is required");
        }
        std::vector<Value> elems;
        elems.reserve(j.size());
        int64_t i = 0;
        for (const auto& e : j) {
          path.push_back(PathStep::Index(i++));
          auto v = Decode(e, type.Element());
          // Popped before the result is checked, so `path` is balanced whether the loop goes on or
          // returns the error.
          path.pop_back();
          if (!v.ok()) return v.error();
          elems.push_back(std::move(*v));
        }
        return type.kind() == Kind::kList ? Value::List(type.Element(), std::move(elems))
                                          : Value::Set(type.Element(), std::move(elems));
      }
      case Kind::kMap: {
        if (!j.is_object()) return Fail("a map is required");
        std::map<std::string, Value> entries;
        for (const auto& [k, e] : j.items()) {
          path.push_back(PathStep::Key(k));
          auto v = Decode(e, type.Element());
          path.pop_back();
          if (!v.ok()) return v.error();
          entries.emplace(k, std::move(*v));
        }
        return Value::Map(type.Element(), std::move(entries));
      }
      case Kind::kObject: {
        if (!j.is_object()) return Fail("an object is required");
        std::map<std::string, Value> attrs;
        for (const auto& [k, e] : j.items()) {
          const Type* t = type.Attribute(k);
          if (t == nullptr) {
            // The schema no longer has it: older states may carry such leftovers.
            if (dropped != nullptr) dropped->push_back(k);
            continue;
          }
          path.push_back(PathStep::Attribute(k));
          auto v = Decode(e, *t);
          path.pop_back();
          if (!v.ok()) return v.error();
          attrs.emplace(k, std::move(*v));
        }
        return Value::Object(type, std::move(attrs));
      }
      case Kind::kInvalid:
        break;
    }
    return Fail("value of an invalid type");
  }
};

json ToJson(const Value& v) {
  if (!v.IsKnown()) return nullptr;
  switch (v.type().kind()) {
    case Kind::kBool:
      return v.AsBool();
    case Kind::kNumber: {
      const Number& n = v.AsNumber();
      // A number that is neither an integer nor a float is written as a string, which keeps digits
      // a double could lose. The decoder accepts numeric text where a number is wanted, so it can
      // be read back.
      if (n.IsInt()) return n.AsInt();
      if (n.form() == Number::Form::kFloat) return n.AsDouble();
      return n.DecimalText();
    }
    case Kind::kString:
      return v.AsString();
    case Kind::kList:
    case Kind::kSet: {
      // Made an array explicitly: a default json is null, so an empty list would otherwise be
      // written as null instead of []. The object below is made the same way for {}.
      json arr = json::array();
      for (const auto& e : v.Elements()) arr.push_back(ToJson(e));
      return arr;
    }
    case Kind::kMap:
    case Kind::kObject: {
      json obj = json::object();
      for (const auto& [k, e] : v.Entries()) obj[k] = ToJson(e);
      return obj;
    }
    case Kind::kInvalid:
      break;
  }
  return nullptr;
}

}  // namespace

base::Result<Value> DecodeJsonState(std::string_view text, const Type& type,
                                    std::vector<std::string>* dropped) {
  auto j = base::ParseBoundedJSON(text, "json");
  if (!j.ok()) return j.error();
  // Standard exceptions from the JSON library or the value code become errors here, which keeps
  // the promise that none leaves the codec.
  try {
    // The marker keeps its empty default, so in a state the marker text is an ordinary string.
    JsonDecoder d{{}, dropped};
    return d.Decode(*j, type);
  } catch (const std::exception& e) {
    return base::Error::New(e.what());
  }
}

base::Result<Value> DecodeJsonConfig(std::string_view text, const Type& type) {
  auto j = base::ParseBoundedJSON(text, "configuration");
  if (!j.ok()) return j.error();
  try {
    std::vector<std::string> dropped;
    JsonDecoder d{{}, &dropped, kFlatmapUnknown};
    auto v = d.Decode(*j, type);
    // Members the type lacks are collected during decoding and refused only afterwards, so a value
    // of the wrong type is reported first. When several are unsupported, the message names the
    // first one met.
    if (v.ok() && !dropped.empty()) {
      return base::Error::New(
          fmt::format("unsupported argument {}", base::Quote(dropped.front())));
    }
    return v;
  } catch (const std::exception& e) {
    return base::Error::New(e.what());
  }
}

std::string EncodeJson(const Value& value) {
  // An indent of -1 gives one line without extra spaces. The replace handler writes U+FFFD for
  // invalid UTF-8 in a string, where the default handler would throw.
  return ToJson(value).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace framework
