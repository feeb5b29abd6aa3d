// Small pieces the add-on tests share: plans made straight over the protocol,
// for what the step runner must not be asked to accept (a plan that replaces
// a resource right after its apply).
#pragma once

#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "framework/codec.h"
#include "support/host.h"
#include "support/provider_fixture.h"

namespace addontest {

// The top-level attributes in requires_replace of a plan from `prior` (a
// state written as JSON, "id" included) to the configuration `config`.
inline base::Result<std::set<std::string>> PlannedReplacements(testsupport::Host& host,
                                                               const std::string& type_name,
                                                               const framework::Value& prior,
                                                               const std::string& config) {
  const testsupport::HostSchema* schema = host.ResourceSchema(type_name);
  if (schema == nullptr) return base::Error::New("no resource type " + type_name);
  auto configured = testsupport::ConfigValue(schema->block, config);
  if (!configured.ok()) return configured.error();
  qvplugin5::PlanResourceChange::Request request;
  request.set_type_name(type_name);
  request.mutable_prior_state()->set_msgpack(framework::EncodeMsgpack(prior));
  request.mutable_proposed_new_state()->set_msgpack(
      framework::EncodeMsgpack(testsupport::ProposedNewState(schema->block, prior, *configured)));
  request.mutable_config()->set_msgpack(framework::EncodeMsgpack(*configured));
  qvplugin5::PlanResourceChange::Response response;
  grpc::Status status =
      host.stub().PlanResourceChange(testsupport::Host::Context().get(), request, &response);
  if (!status.ok()) return base::Error::New("PlanResourceChange: " + status.error_message());
  if (response.diagnostics_size() > 0) {
    return base::Error::New("PlanResourceChange: " + response.diagnostics(0).summary());
  }
  std::set<std::string> names;
  for (const auto& path : response.requires_replace()) {
    if (path.steps_size() > 0) names.insert(path.steps(0).attribute_name());
  }
  return names;
}

// An import as the host makes it: ImportResourceState, then ReadResource of
// the imported state (the step runner's import expects errors of the import
// call alone; a pass-through import fails only in the read).
inline base::Result<testsupport::ReadAnswer> ImportThenRead(testsupport::Host& host,
                                                            const std::string& type_name,
                                                            const std::string& id) {
  const testsupport::HostSchema* schema = host.ResourceSchema(type_name);
  if (schema == nullptr) return base::Error::New("no resource type " + type_name);
  qvplugin5::ImportResourceState::Request request;
  request.set_type_name(type_name);
  request.set_id(id);
  qvplugin5::ImportResourceState::Response response;
  grpc::Status status =
      host.stub().ImportResourceState(testsupport::Host::Context().get(), request, &response);
  if (!status.ok()) return base::Error::New("ImportResourceState: " + status.error_message());
  if (response.diagnostics_size() > 0 || response.imported_resources_size() != 1) {
    return base::Error::New("ImportResourceState: no single imported resource");
  }
  const auto& imported = response.imported_resources(0);
  auto state = framework::DecodeMsgpack(imported.state().msgpack(), schema->type);
  if (!state.ok()) return state.error();
  return testsupport::ReadResource(host, type_name, *state, imported.private_());
}

// The error summaries of ValidateResourceTypeConfig for a configuration.
inline base::Result<std::vector<std::string>> ValidationErrors(testsupport::Host& host,
                                                               const std::string& type_name,
                                                               const std::string& config) {
  const testsupport::HostSchema* schema = host.ResourceSchema(type_name);
  if (schema == nullptr) return base::Error::New("no resource type " + type_name);
  auto configured = testsupport::ConfigValue(schema->block, config);
  if (!configured.ok()) return configured.error();
  qvplugin5::ValidateResourceTypeConfig::Request request;
  request.set_type_name(type_name);
  request.mutable_config()->set_msgpack(framework::EncodeMsgpack(*configured));
  qvplugin5::ValidateResourceTypeConfig::Response response;
  grpc::Status status = host.stub().ValidateResourceTypeConfig(testsupport::Host::Context().get(),
                                                               request, &response);
  if (!status.ok())
    return base::Error::New("ValidateResourceTypeConfig: " + status.error_message());
  return testsupport::ErrorSummaries(testsupport::FromProto(response.diagnostics()));
}

}  // namespace addontest
