// The "Plugin" service of protocol version 4 over a provider definition: the
// same framework::Server as the gRPC service, with arguments and results in
// the flat state form. States travel as {"id", "attributes" (flat map),
// "meta" (the plug-in's private data)}, configurations as JSON objects where
// the text framework::kFlatmapUnknown marks a value not yet known, and plans
// as diffs: per flat key the old and new text and whether the new value is
// computed, removed, or forces replacement. docs/legacy-protocol.md has every
// shape.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "framework/schema.h"
#include "framework/server.h"
#include "plugin/legacy/rpc.h"

namespace plugin::legacy {

class PluginService {
 public:
  explicit PluginService(std::shared_ptr<const framework::Provider> provider);

  // One operation, named without the service ("Diff"); an unknown name is the
  // answer's error.
  Answer Call(const std::string& operation, const nlohmann::json& argument);

 private:
  struct TypeInfo {
    std::shared_ptr<const framework::Schema> schema;  // with the "id" attribute
    framework::Type type;
  };
  const TypeInfo* Resource(const std::string& name) const;
  // The named resource type, or the error a call naming an unknown one answers.
  base::Result<const TypeInfo*> KnownResource(const std::string& name) const;
  const TypeInfo* DataSource(const std::string& name) const;

  nlohmann::json GetSchema();
  nlohmann::json Validate(const nlohmann::json& arg);
  nlohmann::json ValidateResource(const nlohmann::json& arg, bool data_source);
  nlohmann::json Configure(const nlohmann::json& arg);
  nlohmann::json Diff(const nlohmann::json& arg);
  nlohmann::json Apply(const nlohmann::json& arg);
  nlohmann::json Refresh(const nlohmann::json& arg);
  nlohmann::json ImportState(const nlohmann::json& arg);
  nlohmann::json Resources();
  nlohmann::json DataSources();
  nlohmann::json ReadDataDiff(const nlohmann::json& arg);
  nlohmann::json ReadDataApply(const nlohmann::json& arg);

  std::shared_ptr<const framework::Provider> provider_;
  framework::Server server_;
  std::map<std::string, TypeInfo> resources_;
  std::map<std::string, TypeInfo> data_sources_;
};

}  // namespace plugin::legacy
