#include "framework/diagnostics.h"

#include "base/format.h"

namespace framework {

std::string FormatPath(const AttributePath& path) {
  std::string out;
  for (const auto& step : path) {
    switch (step.kind) {
      case PathStep::Kind::kAttributeName:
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

Diagnostic ErrorDiagnostic(const base::Error& error) {
  Diagnostic d;
  d.severity = Severity::kError;
  d.summary = error.message();
  if (const ErrorPath* p = error.As<ErrorPath>()) d.attribute = p->path;
  return d;
}

Diagnostic WarningDiagnostic(std::string text) {
  Diagnostic d;
  d.severity = Severity::kWarning;
  d.summary = std::move(text);
  return d;
}

bool HasErrors(const Diagnostics& diagnostics) {
  for (const auto& d : diagnostics) {
    if (d.severity == Severity::kError) return true;
  }
  return false;
}

}  // namespace framework
