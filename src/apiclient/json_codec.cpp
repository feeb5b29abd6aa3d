#include "apiclient/json_codec.h"

#include <cmath>
#include <limits>

#include "base/bounded_json.h"

namespace apiclient::json_codec {
namespace {

std::string TypeName(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "a list";
    case json::value_t::object: return "an object";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "a number";
    default: return "an unknown value";
  }
}

}  // namespace

void Mismatch(std::string_view record, std::string_view key, const json& value,
              std::string_view expected) {
  throw DecodeError("cannot decode " + std::string(record) + ": member \"" + std::string(key) +
                    "\" is " + TypeName(value) + ", expected " + std::string(expected));
}

void ReadValue(const json& v, std::string_view record, std::string_view key, std::string& out) {
  if (!v.is_string()) Mismatch(record, key, v, "a string");
  out = v.get<std::string>();
}

void ReadValue(const json& v, std::string_view record, std::string_view key, bool& out) {
  if (!v.is_boolean()) Mismatch(record, key, v, "a boolean");
  out = v.get<bool>();
}

void ReadValue(const json& v, std::string_view record, std::string_view key, int64_t& out) {
  auto out_of_range = [&] {
    throw DecodeError("cannot decode " + std::string(record) + ": member \"" + std::string(key) +
                      "\" is " + v.dump() + ", out of the range of a 64-bit integer");
  };
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) out_of_range();
    out = static_cast<int64_t>(u);
    return;
  }
  if (v.is_number_integer()) {
    out = v.get<int64_t>();
    return;
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Converting a double outside [-2^63, 2^63) to int64_t is undefined.
    if (!(d >= -0x1p63 && d < 0x1p63)) out_of_range();
    if (d == std::trunc(d)) {
      out = static_cast<int64_t>(d);
      return;
    }
  }
  Mismatch(record, key, v, "an integer");
}

void ReadValue(const json& v, std::string_view record, std::string_view key, double& out) {
  if (!v.is_number()) Mismatch(record, key, v, "a number");
  out = v.get<double>();
}

base::Error ParseBody(std::string_view body, json& out) {
  auto doc = base::ParseBoundedJSON(body, "cannot decode answer");
  if (!doc.ok()) return doc.error();
  out = std::move(*doc);
  return {};
}

base::Result<std::string> EncodeBody(const json& doc) {
  try {
    return doc.dump();
  } catch (const json::exception& e) {
    return base::Error::New(std::string("cannot encode request body: ") + e.what());
  }
}

}  // namespace apiclient::json_codec
