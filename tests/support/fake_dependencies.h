// The outside world of tests: an environment of exactly the given
// variables, a fake clock and a fixed random source.
//
//   testsupport::FakeDependencies deps({{"STRATOVA_EMAIL", "a@example.com"}});
//   stratova::Config config = stratova::NewConfig(deps.get());
//   ... waits of the config's operations move deps.clock, never sleep ...
#pragma once

#include <map>
#include <string>

#include "base/environment.h"
#include "support/fake_clock.h"

namespace testsupport {

// An environment holding exactly `vars`; the home directory follows from
// them as in the process environment.
class FakeEnvironment : public base::Environment {
 public:
  explicit FakeEnvironment(std::map<std::string, std::string> vars = {}) : vars_(std::move(vars)) {}
  std::string Get(const char* name) const override {
    auto it = vars_.find(name);
    return it == vars_.end() ? std::string() : it->second;
  }

 private:
  std::map<std::string, std::string> vars_;
};

// Not copyable: the Dependencies it hands out refer to its members.
struct FakeDependencies {
  explicit FakeDependencies(std::map<std::string, std::string> env = {})
      : environment(std::move(env)) {}
  FakeDependencies(const FakeDependencies&) = delete;
  FakeDependencies& operator=(const FakeDependencies&) = delete;

  base::Dependencies get() { return base::Dependencies{environment, clock, random}; }

  FakeEnvironment environment;
  FakeClock clock;
  // Back-off waits of exactly their interval.
  FixedRandom random{0.5};
};

}  // namespace testsupport
