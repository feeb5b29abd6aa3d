// Internal to apiclient: reading and writing platform records as JSON. Only
// apiclient .cpp files include this header (it pulls in nlohmann/json.hpp).
//
// Decoding is lenient the way the platform's clients are: unknown members are
// ignored, a missing or null member leaves the field at its zero value (or
// empty, for std::optional). A member of the wrong type, or an integer member
// outside the range of int64_t, is an error naming the record and the member. Encoding leaves out every std::optional that is
// not set.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace apiclient::json_codec {

using nlohmann::json;

// Thrown inside decoders; caught at the codec boundary (DecodeBody).
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void Mismatch(std::string_view record, std::string_view key, const json& value,
                           std::string_view expected);

// The zero value of every type a record field can have, read from a member.
void ReadValue(const json& v, std::string_view record, std::string_view key, std::string& out);
void ReadValue(const json& v, std::string_view record, std::string_view key, bool& out);
void ReadValue(const json& v, std::string_view record, std::string_view key, int64_t& out);
void ReadValue(const json& v, std::string_view record, std::string_view key, double& out);

// Records provide `void Decode(const json&, T&)`, found by lookup in
// apiclient::json_codec.
template <class T>
void ReadValue(const json& v, std::string_view record, std::string_view key, T& out)
  requires requires { Decode(v, out); }
{
  if (!v.is_object()) Mismatch(record, key, v, "an object");
  Decode(v, out);
}

template <class T>
void ReadValue(const json& v, std::string_view record, std::string_view key, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return;
  }
  T value{};
  ReadValue(v, record, key, value);
  out = std::move(value);
}

template <class T>
void ReadValue(const json& v, std::string_view record, std::string_view key, std::vector<T>& out) {
  out.clear();
  if (v.is_null()) return;
  if (!v.is_array()) Mismatch(record, key, v, "a list");
  for (const auto& element : v) {
    T value{};
    ReadValue(element, record, key, value);
    out.push_back(std::move(value));
  }
}

template <class T>
void ReadValue(const json& v, std::string_view record, std::string_view key,
               std::map<std::string, T>& out) {
  out.clear();
  if (v.is_null()) return;
  if (!v.is_object()) Mismatch(record, key, v, "an object");
  for (const auto& [name, element] : v.items()) {
    T value{};
    ReadValue(element, record, name, value);
    out.emplace(name, std::move(value));
  }
}

// Reads member `key` of object `j` into `out`, leaving `out` as it is when the
// member is missing or null.
template <class T>
void Read(const json& j, std::string_view record, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  ReadValue(*it, record, key, out);
}

template <class T>
void Read(const json& j, std::string_view record, const char* key, std::optional<T>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) {
    out.reset();
    return;
  }
  ReadValue(*it, record, key, out);
}

// Writing: plain values as they are, records through `void Encode(json&, const T&)`.
inline json ToJSON(const std::string& v) { return v; }
inline json ToJSON(bool v) { return v; }
inline json ToJSON(int64_t v) { return v; }
inline json ToJSON(double v) { return v; }
template <class T>
json ToJSON(const T& v)
  requires requires(json& j) { Encode(j, v); }
{
  json j = json::object();
  Encode(j, v);
  return j;
}
template <class T>
json ToJSON(const std::vector<T>& v) {
  json j = json::array();
  for (const auto& element : v) j.push_back(ToJSON(element));
  return j;
}
template <class T>
json ToJSON(const std::optional<T>& v) {
  return v ? ToJSON(*v) : json(nullptr);
}
template <class T>
json ToJSON(const std::map<std::string, T>& v) {
  json j = json::object();
  for (const auto& [name, element] : v) j[name] = ToJSON(element);
  return j;
}

template <class T>
void Write(json& j, const char* key, const T& v) {
  j[key] = ToJSON(v);
}
// "Left out when not set".
template <class T>
void Write(json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = ToJSON(*v);
}

// Parses a whole answer body (nested at most base::kMaxNestingDepth levels)
// and decodes it into `out`; any failure becomes the returned error, its text
// beginning "cannot decode answer: ".
base::Error ParseBody(std::string_view body, json& out);

template <class T>
base::Error DecodeBody(std::string_view body, T& out) {
  json doc;
  if (auto err = ParseBody(body, doc)) return err;
  try {
    ReadValue(doc, "answer", "body", out);
  } catch (const DecodeError& e) {
    return base::Error::New(e.what());
  } catch (const json::exception& e) {
    return base::Error::New(e.what());
  }
  return {};
}

// Encodes a request body; an encoding failure (text that is not UTF-8)
// becomes the returned error.
base::Result<std::string> EncodeBody(const json& doc);

}  // namespace apiclient::json_codec
