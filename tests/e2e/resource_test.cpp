#include "e2e/resource_test.h"

#include <algorithm>
#include <sstream>

#include "framework/provider_definition.h"
#include "stratova/provider.h"

namespace testsupport {

::testing::AssertionResult NoReadOfUnknownKeys(const std::string& log) {
  auto result = ::testing::AssertionSuccess();
  bool found = false;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("of a key the schema does not have") == std::string::npos) continue;
    // Only the first hit writes the heading; later ones add their line.
    if (!found) {
      result = ::testing::AssertionFailure() << "an operation read a key its schema does not have:";
    }
    found = true;
    result << "\n  " << line;
  }
  return result;
}

::testing::AssertionResult ShowsImportGap(Host& host, const std::string& type_name,
                                          const framework::Value& imported, const ImportGap& gap) {
  // The attributes for which a plan of `config` replaces the resource.
  auto replaced = [&](const std::string& config) -> base::Result<std::vector<std::string>> {
    auto plan = PlanResource(host, type_name, imported, config);
    if (!plan.ok()) return plan.error();
    if (!ErrorSummaries(plan->diagnostics).empty()) {
      return base::Error::New("plan: " + ErrorSummaries(plan->diagnostics).front());
    }
    return plan->requires_replace;
  };
  auto result = ::testing::AssertionSuccess();
  bool failed = false;
  auto fail = [&](const std::string& problem) {
    if (!failed)
      result = ::testing::AssertionFailure() << type_name << ", " << gap.attribute << ":";
    failed = true;
    result << "\n  " << problem;
  };
  auto configured = replaced(gap.config);
  if (!configured.ok()) {
    fail(configured.error().message());
  } else if (std::find(configured->begin(), configured->end(), gap.attribute) ==
             configured->end()) {
    fail("the configuration before the import plans no replacement for it");
  }
  if (!gap.advised.empty()) {
    auto advised = replaced(gap.advised);
    if (!advised.ok()) {
      fail(advised.error().message());
    } else if (!advised->empty()) {
      fail("the advised configuration plans a replacement");
    }
  }
  const auto provider = stratova::Provider();
  const framework::Resource* resource = provider->resources.Find(type_name);
  if (resource == nullptr) {
    fail("no such type in the registry");
  } else if (resource->import_note.find(gap.note_names) == std::string::npos) {
    fail("the import note does not name " + gap.note_names + ": " + resource->import_note);
  }
  return result;
}

}  // namespace testsupport
