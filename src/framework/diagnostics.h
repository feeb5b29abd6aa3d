// Diagnostics: how errors and warnings reach the host. Plain data; safe to copy
// and to share between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace framework {

// One step of an attribute path: an attribute name, a map key or a list index.
struct PathStep {
  enum class Kind { kAttributeName, kElementKeyString, kElementKeyInt };
  Kind kind = Kind::kAttributeName;
  std::string name;   // attribute name or map key
  int64_t index = 0;  // list index

  static PathStep Attribute(std::string name) { return {Kind::kAttributeName, std::move(name), 0}; }
  static PathStep Key(std::string key) { return {Kind::kElementKeyString, std::move(key), 0}; }
  static PathStep Index(int64_t index) { return {Kind::kElementKeyInt, {}, index}; }

  friend bool operator==(const PathStep& a, const PathStep& b) {
    return a.kind == b.kind && a.name == b.name && a.index == b.index;
  }
};

using AttributePath = std::vector<PathStep>;

// Renders a path for messages and logs: organization[0].name, config_vars["A"].
std::string FormatPath(const AttributePath& path);

// The detail an error carries when it concerns one attribute (decoding and
// value-conversion failures): find it with error.As<ErrorPath>().
struct ErrorPath {
  AttributePath path;
};

// An error whose text is `message` and whose detail is `path`.
base::Error ErrorAt(const AttributePath& path, std::string message);

enum class Severity { kInvalid = 0, kError = 1, kWarning = 2 };

struct Diagnostic {
  Severity severity = Severity::kError;
  std::string summary;
  std::string detail;
  std::optional<AttributePath> attribute;  // absent: the diagnostic names no attribute

  friend bool operator==(const Diagnostic& a, const Diagnostic& b) {
    return a.severity == b.severity && a.summary == b.summary && a.detail == b.detail &&
           a.attribute == b.attribute;
  }
};

using Diagnostics = std::vector<Diagnostic>;

// Diagnostics are made only through these functions. Every text they carry
// (summary, detail, the names and keys of the attribute path) is made valid
// UTF-8, invalid bytes replaced: the texts come from anywhere (a platform's
// reason phrase, a parser quoting the byte it choked on), and one invalid
// byte would make the host reject the whole answer, state included.
//
// An error diagnostic whose summary is the error's full text, with `detail`
// and with the error's ErrorPath as attribute when it carries one.
Diagnostic ErrorDiagnostic(const base::Error& error, std::string_view detail = {});
Diagnostic WarningDiagnostic(std::string_view text);
bool HasErrors(const Diagnostics& diagnostics);

}  // namespace framework
