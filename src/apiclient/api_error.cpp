/*
 * Turns the body of a failed HTTP answer into a base::Error and later recognises the not-found
 * case. A body that parses as an error record becomes an attached detail; one that does not leaves
 * only the status line as text. IsNotFound looks for that detail, so it is false for errors made
 * by the fallback.
 */
#include "apiclient/api_error.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "base/bounded_json.h"

namespace apiclient {
namespace {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The cast matters: tolower is undefined for a negative char, which bytes above 127 can be.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

base::Error ErrorFromAnswer(int status_code, std::string_view status, std::string_view body) {
  auto fallback = [&] { return base::Error::New("encountered an error : " + std::string(status)); };
  const auto parsed = base::ParseBoundedJSON(body, "error answer");
  if (!parsed.ok()) return fallback();
  const nlohmann::json& doc = *parsed;
  // A JSON null counts as a record without members: the detail then holds just the status code and
  // the text is empty.
  if (!(doc.is_object() || doc.is_null())) return fallback();
  Error e;
  e.StatusCode = status_code;
  if (doc.is_object()) {
    for (const auto& [key, value] : doc.items()) {
      std::string* field = nullptr;
      if (EqualsIgnoreCase(key, "message")) field = &e.Message;
      if (EqualsIgnoreCase(key, "id")) field = &e.ID;
      if (EqualsIgnoreCase(key, "url")) field = &e.URL;
      if (field == nullptr || value.is_null()) continue;
      // A member of the wrong type means the body is not the platform's error
      // record; it is then reported by its status line.
      if (!value.is_string()) return fallback();
      *field = value.get<std::string>();
    }
  }
  // Copied before the call, since e is moved into the same argument list.
  std::string text = e.Message;
  return base::Error::WithDetail(std::move(text), std::move(e));
}

bool IsNotFound(const base::Error& err) {
  const Error* platform_error = err.As<Error>();
  return platform_error != nullptr && platform_error->ID == "not_found";
}

}  // namespace apiclient
