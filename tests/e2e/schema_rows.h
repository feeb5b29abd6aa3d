// The expected schema of a resource type as a table of rows, checked against
// what the real binary serves: the attribute flags and type JSON of
// GetSchema, and, for every row, whether a plan that changes only that
// attribute of a stored state replaces the resource.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/codec.h"
#include "framework/value.h"
#include "support/step_runner.h"

namespace testsupport {

struct AttributeRow {
  std::string name;
  std::string type;  // the served type JSON: R"("string")", R"(["list","string"])"
  bool required = false;
  bool optional = false;
  bool computed = false;
  bool sensitive = false;
  bool forces_replacement = false;
};

namespace schema_rows_internal {

// Two different values of a served type; `second` picks the other one.
inline framework::Value Sample(const framework::Type& type, bool second) {
  switch (type.kind()) {
    case framework::Kind::kString:
      return framework::Value::String(second ? "two" : "one");
    case framework::Kind::kNumber:
      return framework::Value::Int(second ? 2 : 1);
    case framework::Kind::kBool:
      return framework::Value::Bool(second);
    case framework::Kind::kList:
      return framework::Value::List(type.Element(), {Sample(type.Element(), second)});
    default:
      return framework::Value::Null(type);
  }
}

inline void Encode(const framework::Value& v, qvplugin5::DynamicValue* out) {
  out->set_msgpack(framework::EncodeMsgpack(v));
}

}  // namespace schema_rows_internal

// Every row must be served as written, and nothing else but "id" (string,
// optional, computed) may be served.
inline ::testing::AssertionResult ServesSchema(Host& host, const std::string& type_name,
                                               const std::vector<AttributeRow>& rows) {
  namespace in = schema_rows_internal;
  const auto& schemas = host.schema_response().resource_schemas();
  auto found = schemas.find(type_name);
  if (found == schemas.end()) return ::testing::AssertionFailure() << type_name << " is not served";
  const qvplugin5::Schema::Block& block = found->second.block();
  const HostSchema* host_schema = host.ResourceSchema(type_name);

  std::vector<std::string> problems;
  std::map<std::string, AttributeRow> expected;
  for (const AttributeRow& row : rows) expected.emplace(row.name, row);
  expected.emplace("id", AttributeRow{"id", "\"string\"", false, true, true});
  if (block.block_types_size() != 0) problems.push_back("nested blocks are served");
  std::set<std::string> served;
  for (const auto& a : block.attributes()) {
    served.insert(a.name());
    auto it = expected.find(a.name());
    if (it == expected.end()) {
      problems.push_back(a.name() + " is served but not expected");
      continue;
    }
    const AttributeRow& row = it->second;
    auto flag = [&](const char* what, bool want, bool got) {
      if (want != got) {
        problems.push_back(a.name() + ": " + what + " is " + (got ? "true" : "false"));
      }
    };
    if (a.type() != row.type) {
      problems.push_back(a.name() + ": type " + a.type() + ", expected " + row.type);
    }
    flag("required", row.required, a.required());
    flag("optional", row.optional, a.optional());
    flag("computed", row.computed, a.computed());
    flag("sensitive", row.sensitive, a.sensitive());
  }
  for (const auto& [name, row] : expected) {
    if (served.count(name) == 0) problems.push_back(name + " is not served");
  }

  // Forces replacement: a stored state, and a plan changing one attribute.
  if (problems.empty() && host_schema != nullptr) {
    const framework::Type& object = host_schema->type;
    std::map<std::string, framework::Value> prior;
    for (const auto& [name, type] : object.Attributes()) prior[name] = in::Sample(type, false);
    for (const AttributeRow& row : rows) {
      std::map<std::string, framework::Value> changed = prior;
      changed[row.name] = in::Sample(*object.Attribute(row.name), true);
      std::map<std::string, framework::Value> config = changed;
      config["id"] = framework::Value::Null(framework::Type::String());

      qvplugin5::PlanResourceChange::Request request;
      request.set_type_name(type_name);
      in::Encode(framework::Value::Object(object, prior), request.mutable_prior_state());
      in::Encode(framework::Value::Object(object, changed), request.mutable_proposed_new_state());
      in::Encode(framework::Value::Object(object, config), request.mutable_config());
      qvplugin5::PlanResourceChange::Response response;
      grpc::Status status =
          host.stub().PlanResourceChange(Host::Context().get(), request, &response);
      if (!status.ok() || response.diagnostics_size() != 0) {
        problems.push_back(row.name + ": the plan of a change failed");
        continue;
      }
      bool replaces = false;
      for (const auto& path : response.requires_replace()) {
        if (path.steps_size() > 0 && path.steps(0).attribute_name() == row.name) replaces = true;
      }
      if (replaces != row.forces_replacement) {
        problems.push_back(row.name + ": a change " +
                           (replaces ? "replaces the resource" : "is applied in place"));
      }
    }
  }

  if (problems.empty()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << type_name << ":";
  for (const auto& p : problems) failure << "\n  " << p;
  return failure;
}

}  // namespace testsupport
