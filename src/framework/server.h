// The provider protocol's calls, protocol-neutral: one entry point per call of
// the host's provider service, taking and returning plain structs that carry
// MessagePack bytes (values), JSON bytes (private data, raw states) and
// Diagnostics. The gRPC adapter only copies fields between these structs and
// the protocol messages; every rule of the calls lives here.
//
// Thread-safety: every method may be called from many threads at once.
// Configure replaces the configured record under a lock; calls already running
// keep the record they started with.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "framework/diagnostics.h"
#include "framework/provider_definition.h"
#include "framework/resource.h"

namespace framework {

// ---- Schemas as the host sees them (what GetSchema announces) ----

struct AttributeDecl {
  std::string name;
  std::string type_json;  // "string", ["list","string"], ["object",{...}]
  std::string description;
  bool required = false;
  bool optional = false;
  bool computed = false;
  bool sensitive = false;
};

struct NestedBlockDecl;

// Attributes in ascending byte order of their names, then nested blocks in
// ascending byte order of their type names.
struct BlockDecl {
  std::string description;  // the type's summary, or the nested block's description
  std::vector<AttributeDecl> attributes;
  std::vector<NestedBlockDecl> block_types;
};

struct NestedBlockDecl {
  enum class Nesting { kList = 2, kSet = 3 };  // the protocol's enum numbers
  std::string type_name;
  BlockDecl block;
  Nesting nesting = Nesting::kList;
  int64_t min_items = 0;
  int64_t max_items = 0;
};

struct SchemaDecl {
  int64_t version = 0;  // the type's schema version; the block's own version is always 0
  BlockDecl block;
};

// The host's view of a schema, with every rule of the translation applied: the
// split into attributes and nested blocks, the type JSON, the flags (a required
// attribute whose environment default yields a value or fails is announced as
// optional), the min/max items rules and the ordering. `add_id` adds the "id"
// attribute when the schema declares none (resources and data sources).
// `description` is the block's own summary: the type's, or for a nested block
// the description of the attribute that declares it.
BlockDecl DescribeBlock(const Schema& schema, bool add_id, const std::string& description = "");

struct GetSchemaResponse {
  SchemaDecl provider;
  std::vector<std::pair<std::string, SchemaDecl>> resource_schemas;     // registration order
  std::vector<std::pair<std::string, SchemaDecl>> data_source_schemas;  // registration order
  Diagnostics diagnostics;
};

// ---- Requests and answers ----
// A DynamicValue is carried as its msgpack bytes; std::nullopt in an answer
// means "leave the field unset".

struct PrepareProviderConfigResponse {
  std::optional<std::string> prepared_config;
  Diagnostics diagnostics;
};

struct RawState {
  std::string json;
  std::map<std::string, std::string> flatmap;
};

struct UpgradeResourceStateRequest {
  std::string type_name;
  int64_t version = 0;
  RawState raw_state;
};

struct UpgradeResourceStateResponse {
  std::optional<std::string> upgraded_state;
  Diagnostics diagnostics;
};

struct ReadResourceRequest {
  std::string type_name;
  // A view of the caller's bytes, which outlive the call: a state can be
  // megabytes.
  std::string_view current_state;
  std::string private_data;
  // When given, keeps the viewed bytes alive: the state's large maps then
  // point into them instead of into a copy (see DecodeMsgpack).
  std::shared_ptr<const void> owner;
};

struct ReadResourceResponse {
  std::optional<std::string> new_state;
  Diagnostics diagnostics;
  std::string private_data;
};

struct PlanResourceChangeRequest {
  std::string type_name;
  std::string prior_state;
  std::string proposed_new_state;
  std::string config;
  std::string prior_private;
};

struct PlanResourceChangeResponse {
  std::optional<std::string> planned_state;
  std::vector<AttributePath> requires_replace;
  std::string planned_private;
  Diagnostics diagnostics;
  bool legacy_type_system = true;
};

struct ApplyResourceChangeRequest {
  std::string type_name;
  std::string prior_state;
  std::string planned_state;
  std::string config;
  std::string planned_private;
};

// The same two requests over bytes the caller owns and keeps alive for the
// call, so an adapter can hand over large states without copying them. An
// adapter that can share the bytes gives their `owner` too: the states'
// large maps then keep it instead of copies of the bytes.
struct PlanResourceChangeView {
  std::string_view type_name;
  std::string_view prior_state;
  std::string_view proposed_new_state;
  std::string_view config;
  std::string_view prior_private;
  std::shared_ptr<const void> owner;
};

struct ApplyResourceChangeView {
  std::string_view type_name;
  std::string_view prior_state;
  std::string_view planned_state;
  std::string_view config;
  std::string_view planned_private;
  std::shared_ptr<const void> owner;
};

struct ApplyResourceChangeResponse {
  std::optional<std::string> new_state;
  std::string private_data;
  Diagnostics diagnostics;
  bool legacy_type_system = false;
};

struct ImportedResource {
  std::string type_name;
  std::string state;  // msgpack
  std::string private_data;
};

struct ImportResourceStateResponse {
  std::vector<ImportedResource> imported_resources;
  Diagnostics diagnostics;
};

struct ReadDataSourceResponse {
  std::optional<std::string> state;
  Diagnostics diagnostics;
};

// The host version remembered by Configure when the host sends none.
inline constexpr const char* kDefaultHostVersion = "0.11+compatible";

class Server {
 public:
  explicit Server(std::shared_ptr<const Provider> provider);

  GetSchemaResponse GetSchema() const;
  PrepareProviderConfigResponse PrepareProviderConfig(const std::string& config) const;
  Diagnostics ValidateResourceTypeConfig(const std::string& type_name,
                                         const std::string& config) const;
  Diagnostics ValidateDataSourceConfig(const std::string& type_name,
                                       const std::string& config) const;
  UpgradeResourceStateResponse UpgradeResourceState(const UpgradeResourceStateRequest& req) const;
  Diagnostics Configure(const std::string& host_version, const std::string& config);
  // What Configure would answer for `config`, without configuring: the
  // configure function runs and its record is dropped; the record of the last
  // Configure and the host version stay as they are.
  Diagnostics TryConfigure(const std::string& config) const;
  ReadResourceResponse ReadResource(const ReadResourceRequest& req) const;
  PlanResourceChangeResponse PlanResourceChange(const PlanResourceChangeRequest& req) const;
  PlanResourceChangeResponse PlanResourceChangeFromView(const PlanResourceChangeView& req) const;
  ApplyResourceChangeResponse ApplyResourceChange(const ApplyResourceChangeRequest& req) const;
  ApplyResourceChangeResponse ApplyResourceChangeFromView(const ApplyResourceChangeView& req) const;
  ImportResourceStateResponse ImportResourceState(const std::string& type_name,
                                                  const std::string& id) const;
  ReadDataSourceResponse ReadDataSource(const std::string& type_name,
                                        const std::string& config) const;
  // Signals the stop event; returns the answer's error text (always empty).
  std::string Stop();

  // The host version from the last Configure (kDefaultHostVersion when it sent none).
  std::string HostVersion() const;
  bool Stopped() const;
  const Provider& provider() const { return *provider_; }

 private:
  Meta CurrentMeta() const;
  // The configure function's record for a decoded configuration; nothing,
  // with the diagnostics that refuse it (none without a configure function).
  std::optional<Meta> MakeMeta(const Value& config, Diagnostics* diagnostics) const;

  struct Types;  // every type's schema in WithIdAttribute form, built once
  std::shared_ptr<const Provider> provider_;
  std::shared_ptr<const Types> types_;
  mutable base::Mutex mu_;
  Meta meta_ QV_GUARDED_BY(mu_);
  std::string host_version_ QV_GUARDED_BY(mu_);
  bool stopped_ QV_GUARDED_BY(mu_) = false;
};

}  // namespace framework
