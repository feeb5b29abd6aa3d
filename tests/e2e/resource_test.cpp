/*
 * Scans a log line by line for one fixed phrase and gathers every matching line into a single
 * failure; an empty log passes.
 */
#include "e2e/resource_test.h"

#include <sstream>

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

}  // namespace testsupport
