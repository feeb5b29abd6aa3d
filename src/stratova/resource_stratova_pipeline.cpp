// A pipeline is known by the platform's identifier (or the name it was
// imported by, until a rename); its name is the one attribute and changes in
// place. Create ends with the update (the name counts as changed during a
// create), so every create sends the same name once more before reading the
// pipeline back.
#include "stratova/resource_stratova_pipeline.h"

#include "base/format.h"
#include "base/log.h"
#include "framework/resource_data.h"
#include "framework/schema.h"
#include "stratova/config.h"
#include "stratova/resource_declaration.h"

namespace stratova {
namespace {

using framework::Attribute;
using framework::ResourceData;
using framework::Schema;

Schema pipelineSchema() {
  return Schema{
      {"name", Attribute::String().Required().Description(
                   "The pipeline's name; a change renames it in place.")},
  };
}

base::Error resourceStratovaPipelineRead(ResourceData& d, const Config& config);
base::Error resourceStratovaPipelineUpdate(ResourceData& d, const Config& config);

// ---- Create

base::Error resourceStratovaPipelineCreate(ResourceData& d, const Config& config) {
  const apiclient::PipelineCreateOpts opts{.Name = d.GetString("name")};
  base::Logf("[DEBUG] Pipeline create configuration: {}",
             base::FormatRecord({{"Name", base::Quote(opts.Name)}}));
  auto pipeline = config.Api->PipelineCreate(opts);
  if (!pipeline.ok()) return base::Error::WrapPrefix("Error creating pipeline", pipeline.error());

  d.SetId(pipeline->ID);
  d.SetAllOrWarn({{"name", pipeline->Name}});
  base::Logf("[INFO] Pipeline ID: {}", d.Id());
  return resourceStratovaPipelineUpdate(d, config);
}

// ---- Read

base::Error resourceStratovaPipelineRead(ResourceData& d, const Config& config) {
  // A failure keeps the resource in state, also when the pipeline is gone.
  auto pipeline = config.Api->PipelineInfo(d.Id());
  if (!pipeline.ok()) {
    return base::Error::WrapPrefix("Error retrieving pipeline", pipeline.error());
  }
  d.SetAllOrWarn({{"name", pipeline->Name}});
  return {};
}

// ---- Update

base::Error resourceStratovaPipelineUpdate(ResourceData& d, const Config& config) {
  if (d.HasChange("name")) {
    const apiclient::PipelineUpdateOpts opts{.Name = d.GetString("name")};
    auto updated = config.Api->PipelineUpdate(d.Id(), opts);
    if (!updated.ok()) return updated.error();
    // An ID that is the old name (an import by name) would name no pipeline
    // afterwards; the identifier names it whatever it is called.
    if (!updated->ID.empty()) d.SetId(updated->ID);
  }
  return resourceStratovaPipelineRead(d, config);
}

// ---- Delete

base::Error resourceStratovaPipelineDelete(ResourceData& d, const Config& config) {
  base::Logf("[INFO] Deleting pipeline: {}", d.Id());
  if (auto deleted = config.Api->PipelineDelete(d.Id()); !deleted.ok()) {
    return base::Error::WrapPrefix("Error deleting pipeline", deleted.error());
  }
  return {};
}

// ---- Import

// The import ID stays the resource ID exactly as the user wrote it, until a
// rename moves it to the pipeline's identifier.
base::Error resourceStratovaPipelineImport(ResourceData& d, const Config& config) {
  auto pipeline = config.Api->PipelineInfo(d.Id());
  if (!pipeline.ok()) return pipeline.error();
  return d.Set("name", pipeline->Name);
}

}  // namespace

framework::Resource resourceStratovaPipeline() {
  return makeResource({
      .schema = pipelineSchema(),
      .create = resourceStratovaPipelineCreate,
      .read = resourceStratovaPipelineRead,
      .update = resourceStratovaPipelineUpdate,
      .del = resourceStratovaPipelineDelete,
      .importer = importWith(resourceStratovaPipelineImport),
      .description = "A named pipeline that groups apps by stage; it can be renamed in place.",
      .import_note = "The import ID is the pipeline's name or identifier; a pipeline imported by "
                     "name is known by its identifier from its first rename on.",
  });
}

}  // namespace stratova
