/*
 * Accepts text in one of four UUID spellings and turns the first problem found into a single error
 * naming the attribute. The length alone selects the spelling; the wrapped forms are cut down to
 * 36 characters and then share one check with the plain hyphenated form.
 */
#include "stratova/validators.h"

#include <fmt/format.h>

#include <string_view>

#include "base/format.h"

namespace stratova {
namespace {

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Folds A to Z only, so the result does not depend on the locale.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The parser's complaint about `text`, or "" when it is a UUID.
std::string uuidProblem(std::string_view text) {
  switch (text.size()) {
    case 32:
      for (char c : text) {
        if (!isHex(c)) return "invalid UUID format";
      }
      return "";
    case 36:
      break;
    case 36 + 9:
      if (!equalsIgnoringCase(text.substr(0, 9), "urn:uuid:")) {
        return fmt::format("invalid urn prefix: {}", base::Quote(text.substr(0, 9)));
      }
      // 45 characters less the 9 of the prefix leave the 36 that the loop below expects.
      text.remove_prefix(9);
      break;
    case 36 + 2:
      // The enclosing characters are not inspected: "{...}" is the usual form.
      text = text.substr(1, 36);
      break;
    default:
      return fmt::format("invalid UUID length: {}", text.size());
  }
  for (size_t i = 0; i < text.size(); ++i) {
    // Groups of 8, 4, 4 and 4 digits put the hyphens at 8, 8+1+4 = 13, 18 and 23.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !isHex(text[i])) return "invalid UUID format";
  }
  return "";
}

}  // namespace

framework::ValidationResult validateUUID(const framework::Value& value, const std::string& key) {
  framework::ValidationResult result;
  if (value.type() != framework::Type::String()) {
    result.errors.push_back(
        base::Error::New(fmt::format("{} is an invalid UUID: unable to assert {} to string",
                                     base::Quote(key), base::Quote(value.DebugString()))));
    // Leaving here keeps AsString from being called on a value that is not text.
    return result;
  }
  if (std::string problem = uuidProblem(value.AsString()); !problem.empty()) {
    result.errors.push_back(
        base::Error::New(fmt::format("{} is an invalid UUID: {}", base::Quote(key), problem)));
  }
  return result;
}

}  // namespace stratova
