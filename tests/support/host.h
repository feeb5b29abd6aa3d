// The host's side of the provider protocol (qvplugin5.Provider), for the
// end-to-end tests and the demo: the schemas as the host reads them from
// GetSchema, configurations written as JSON and decoded as the host decodes
// them, the proposed new state the host sends with a plan, and a Host that
// configures the provider and reads data sources over a channel. Starting the
// plug-in's process is host_harness.h's (PluginProcess); the acceptance step
// runner that drives resources through a Host is step_runner.h.
//
//   testsupport::Host host(process.Connect());          // or an in-process channel
//   ASSERT_TRUE(host.Configure(R"({"api_key": "k"})"));
//   const testsupport::HostSchema* app = host.ResourceSchema("stratova_app");
//   auto config = testsupport::ConfigValue(app->block, R"({"name": "a", "region": "eu"})");
//   framework::Value proposed = testsupport::ProposedNewState(app->block, prior, *config);
#pragma once

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "framework/diagnostics.h"
#include "framework/type.h"
#include "framework/value.h"
#include "qvplugin5.grpc.pb.h"

namespace testsupport {

class PluginProcess;

// ---- The host's view of a schema, read back from GetSchema ----

struct HostAttribute {
  framework::Type type;
  bool required = false;
  bool optional = false;
  bool computed = false;
  bool sensitive = false;
};

struct HostBlock;

struct HostNestedBlock {
  bool is_set = false;  // SET nesting; else LIST
  int64_t min_items = 0;
  int64_t max_items = 0;
  std::shared_ptr<const HostBlock> block;
};

struct HostBlock {
  std::map<std::string, HostAttribute> attributes;
  std::map<std::string, HostNestedBlock> blocks;
  // The object type of one instance: attributes with their types, each block
  // as a list or set of objects.
  framework::Type ImpliedType() const;
};

struct HostSchema {
  int64_t version = 0;
  HostBlock block;
  framework::Type type;  // block.ImpliedType()
};

// Reads a GetSchema answer's schema as the host does; an error names what did
// not parse (a type JSON, a nesting mode).
base::Result<HostSchema> ReadHostSchema(const qvplugin5::Schema& schema);

// A configuration block written as JSON text, decoded the way the host decodes
// a configuration: attributes left out are null, nested blocks left out are
// empty; numbers and booleans convert to strings and back where the type asks.
// Attributes the block does not have are an error.
base::Result<framework::Value> ConfigValue(const HostBlock& block, const std::string& json);

// The value at a key path: "name", "rule.0.port", "tags.KEY" (a null value of
// the invalid type when there is nothing there).
framework::Value At(const framework::Value& value, const std::string& key);

// A protocol attribute path as the framework's.
framework::AttributePath FromProto(const qvplugin5::AttributePath& path);
// Protocol diagnostics as the framework's.
framework::Diagnostics FromProto(
    const google::protobuf::RepeatedPtrField<qvplugin5::Diagnostic>& diagnostics);

// ---- The host ----

class Host {
 public:
  explicit Host(std::shared_ptr<grpc::Channel> channel);
  // Connects to a started plug-in.
  explicit Host(PluginProcess& process);

  // GetSchema, then PrepareProviderConfig and Configure with the prepared
  // configuration. `provider_config` is the provider block as JSON text.
  ::testing::AssertionResult Configure(const std::string& provider_config = "{}",
                                       const std::string& host_version = "1.5.0");
  // GetSchema alone (Configure calls it); later calls reuse the answer.
  ::testing::AssertionResult FetchSchema();

  // Validates and reads a data source. On success `state` (when given) holds
  // the result; with `expect_error` the call must fail with an error diagnostic
  // containing that text. The result must agree with every configured
  // attribute except those named in `normalised` (ones the read replaces with
  // the platform's form, as a team's name for its identifier).
  ::testing::AssertionResult ReadDataSource(const std::string& type_name, const std::string& config,
                                            framework::Value* state = nullptr,
                                            const std::string& expect_error = "",
                                            const std::set<std::string>& normalised = {});

  // The ApplyResourceChange request that creates an object of `type_name`
  // from `config` (JSON text), planned as the host plans one: a
  // PlanResourceChange from a null prior state.
  base::Result<qvplugin5::ApplyResourceChange::Request> PlannedCreate(const std::string& type_name,
                                                                     const std::string& config);

  const HostSchema* ProviderSchema() const;
  const HostSchema* ResourceSchema(const std::string& type_name) const;
  const HostSchema* DataSourceSchema(const std::string& type_name) const;
  // The raw GetSchema answer.
  const qvplugin5::GetProviderSchema::Response& schema_response() const { return schema_; }
  // Every diagnostic of the calls of the last Configure or ReadDataSource.
  const framework::Diagnostics& diagnostics() const { return diagnostics_; }

  qvplugin5::Provider::Stub& stub() { return *stub_; }
  // A client context with a deadline generous enough for slow operations.
  static std::unique_ptr<grpc::ClientContext> Context();

  // Remembers the texts held by the sensitive attributes of `value` (a
  // configuration or state of `block`, nested blocks included): the step
  // runners note every configuration they send and every state they get
  // back, so the fixtures' scans of the plug-in's log look for each of them
  // without a test naming them. Texts shorter than kShortestSensitiveText
  // are left out: they would be found in unrelated words. At most
  // kMostSensitiveTexts are kept (the first ones): each costs one search of
  // the whole log, and a test of 100,000 sensitive config vars would make
  // the scan take minutes. Thread-safe.
  static constexpr size_t kShortestSensitiveText = 6;
  static constexpr size_t kMostSensitiveTexts = 256;
  void NoteSensitiveValues(const HostBlock& block, const framework::Value& value);
  std::vector<std::string> SensitiveValues() const;

 private:
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<qvplugin5::Provider::Stub> stub_;
  bool have_schema_ = false;
  qvplugin5::GetProviderSchema::Response schema_;
  HostSchema provider_;
  std::map<std::string, HostSchema> resources_;
  std::map<std::string, HostSchema> data_sources_;
  framework::Diagnostics diagnostics_;
  mutable base::Mutex sensitive_mu_;
  std::set<std::string> sensitive_ QV_GUARDED_BY(sensitive_mu_);
};

// The proposed new state the host sends with a plan: the configuration, with
// every computed attribute the configuration leaves null taking its prior
// value, nested blocks matched element by element (lists by index, sets by
// their attributes that are not computed). A null configuration proposes null.
framework::Value ProposedNewState(const HostBlock& block, const framework::Value& prior,
                                  const framework::Value& config);

}  // namespace testsupport
