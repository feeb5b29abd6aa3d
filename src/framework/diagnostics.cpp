/*
 * Renders attribute paths as text and turns errors and warning texts into the diagnostics the host
 * receives. A path travels inside the error: ErrorAt stores it as the error's detail, and
 * ErrorDiagnostic looks for that detail and copies it into the diagnostic with its names cleaned.
 */
#include "framework/diagnostics.h"

#include "base/format.h"
#include "base/utf8.h"

namespace framework {

std::string FormatPath(const AttributePath& path) {
  std::string out;
  for (const auto& step : path) {
    switch (step.kind) {
      case PathStep::Kind::kAttributeName:
        // A name at the very start gets no dot; one after an index does, so a, 0, b renders as
        // a[0].b.
        if (!out.empty()) out += '.';
        out += step.name;
        break;
      case PathStep::Kind::kElementKeyString:
        out += "[" + base::Quote(step.name) + "]";
        break;
      case PathStep::Kind::kElementKeyInt:
        out += "[" + std::to_string(step.index) + "]";
        break;
    }
  }
  return out;
}

base::Error ErrorAt(const AttributePath& path, std::string message) {
  return base::Error::WithDetail(std::move(message), ErrorPath{path});
}

namespace {

AttributePath ValidPath(const AttributePath& path) {
  AttributePath out = path;
  for (PathStep& step : out) step.name = base::ValidUTF8(step.name);
  return out;
}

}  // namespace

Diagnostic ErrorDiagnostic(const base::Error& error, std::string_view detail) {
  Diagnostic d;
  d.severity = Severity::kError;
  d.summary = base::ValidUTF8(error.message());
  d.detail = base::ValidUTF8(detail);
  // Without an ErrorPath the attribute stays absent.
  if (const ErrorPath* p = error.As<ErrorPath>()) d.attribute = ValidPath(p->path);
  return d;
}

Diagnostic WarningDiagnostic(std::string_view text) {
  Diagnostic d;
  d.severity = Severity::kWarning;
  d.summary = base::ValidUTF8(text);
  return d;
}

bool HasErrors(const Diagnostics& diagnostics) {
  for (const auto& d : diagnostics) {
    if (d.severity == Severity::kError) return true;
  }
  return false;
}

}  // namespace framework
