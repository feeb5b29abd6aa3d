// The outside world as dependencies: the process environment beside the clock
// and the random source, real in production and fake in tests.
#pragma once

#include <string>

#include "base/clock.h"
#include "base/error.h"

namespace base {

// The variables of a process environment, as a dependency: configuration
// defaults and the home directory come from it. Thread-safe.
class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value; empty when unset.
  virtual std::string Get(const char* name) const = 0;
  // The user's home directory: HOME if non-empty, else USERPROFILE if
  // non-empty, else HOMEDRIVE followed by HOMEPATH when both are non-empty;
  // otherwise the error "HOMEDRIVE, HOMEPATH, or USERPROFILE are blank".
  virtual Result<std::string> HomeDir() const;
};

// What a component takes from outside its callers' messages: the environment
// (configuration defaults, the netrc file, QV_LOG), the clock of every wait,
// retry, sleep and time-based identifier, and the random source of the
// back-off. Everything referred to must outlive every object built with it.
struct Dependencies {
  const Environment& environment;
  Clock& clock;
  Random& random;
};

}  // namespace base
