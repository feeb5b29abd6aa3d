// Diagnostics: how errors and warnings reach the host. Plain data; safe to copy
// and to share between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

// An error diagnostic whose summary is the error's full text, with the error's
// ErrorPath as attribute when it carries one.
Diagnostic ErrorDiagnostic(const base::Error& error);
Diagnostic WarningDiagnostic(std::string text);
bool HasErrors(const Diagnostics& diagnostics);

}  // namespace framework
