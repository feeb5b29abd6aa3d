// What the host and the step runner share of their checks: the problems one
// call found, the comparison of a planned or read value with its
// configuration, the reading of an answer's diagnostics and the values'
// MessagePack on the wire. Internal to host.cpp and step_runner.cpp.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "framework/diagnostics.h"
#include "framework/type.h"
#include "framework/value.h"
#include "support/host.h"

namespace testsupport::internal {

// What one call of the host or one step found wrong, a line each in the
// failure message.
struct Problems {
  std::vector<std::string> list;
  void Add(std::string text) { list.push_back(std::move(text)); }
  ::testing::AssertionResult Result() const {
    if (list.empty()) return ::testing::AssertionSuccess();
    auto r = ::testing::AssertionFailure();
    for (const std::string& s : list) r << "\n  - " << s;
    return r;
  }
};

// "path.name", or "name" at the top.
std::string Join(const std::string& path, const std::string& name);

// A value as the problems show it.
std::string Show(const framework::Value& v);

// The attribute `name` of an object; a null or unknown object gives a null or
// unknown value of `type`.
framework::Value AttrOf(const framework::Value& object, const std::string& name,
                        const framework::Type& type);

// `key` names an attribute without indexes ("rule.port"), `shown` with them.
struct Path {
  std::string key, shown;
  Path Child(const std::string& name) const { return {Join(key, name), Join(shown, name)}; }
  Path Index(size_t i) const { return {key, shown + "." + std::to_string(i)}; }
};

// Whether every attribute the configuration sets is planned as configured;
// reports each one that is not when `p` is given.
bool AgreesWithConfig(const HostBlock& block, const framework::Value& config,
                      const framework::Value& planned, const Path& path,
                      const std::set<std::string>& normalised, Problems* p, const char* when);

// The error diagnostics in one line: "summary (detail) at path | ...".
std::string DescribeErrors(const framework::Diagnostics& diagnostics);

// True when the call may go on. With errors: sets `*expected` when one of
// them is the expected error, else records them as a problem.
bool CheckDiagnostics(const framework::Diagnostics& diagnostics, const std::string& expect_error,
                      const char* when, Problems& p, bool* expected);

void Append(framework::Diagnostics& to, const framework::Diagnostics& from);

// The problems found, and one more when `expect_error` was expected and did
// not come.
::testing::AssertionResult Finish(const std::string& expect_error, bool expected, Problems& p);

// A value of `type` from the wire, and to it.
base::Result<framework::Value> Decode(const qvplugin5::DynamicValue& v,
                                      const framework::Type& type);
void Encode(const framework::Value& v, qvplugin5::DynamicValue* out);

}  // namespace testsupport::internal
