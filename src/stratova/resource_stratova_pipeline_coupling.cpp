// A coupling is known by the platform's identifier and is only created and
// destroyed. Its read reports the app by name, except that `app` given as the
// app's platform ID stays so: every attribute forces a new coupling, and the
// ID read back as the name would replace the coupling at every run.
#include "stratova/resource_stratova_pipeline_coupling.h"

#include "base/format.h"
#include "base/log.h"
#include "framework/resource_data.h"
#include "framework/schema.h"
#include "framework/validators.h"
#include "stratova/config.h"
#include "stratova/helper.h"
#include "stratova/resource_declaration.h"
#include "stratova/validators.h"

namespace stratova {
namespace {

using framework::Attribute;
using framework::ResourceData;
using framework::Schema;

Schema pipelineCouplingSchema() {
  const bool ignore_case = false;
  return Schema{
      {"app", Attribute::String().Required().ForcesReplacement().Description(
                  "The name or identifier of the app to couple. Changing it replaces the "
                  "coupling.")},
      {"pipeline",
       Attribute::String()
           .Required()
           .ForcesReplacement()
           .WithValidation(validateUUID)
           .Description(
               "The identifier (UUID) of the pipeline. Changing it replaces the coupling.")},
      {"stage",
       Attribute::String()
           .Required()
           .ForcesReplacement()
           .WithValidation(framework::StringInSlice(
               {"review", "development", "staging", "production"}, ignore_case))
           .Description("The stage of the pipeline the app is placed at: review, development, "
                        "staging or production. Changing it replaces the coupling.")},
      {"app_id", Attribute::String().Computed().Description("The identifier of the coupled app.")},
  };
}

// Declared ahead because create, which is defined first, ends by calling it.
base::Error resourceStratovaPipelineCouplingRead(ResourceData& d, const Config& config);

// ---- Create

base::Error resourceStratovaPipelineCouplingCreate(ResourceData& d, const Config& config) {
  // The app goes out exactly as configured, name or identifier. The read at the end of create then
  // puts the app's name into `app`.
  const apiclient::PipelineCouplingCreateOpts opts{
      .App = d.GetString("app"),
      .Pipeline = d.GetString("pipeline"),
      .Stage = d.GetString("stage"),
  };
  base::Logf("[DEBUG] PipelineCoupling create configuration: {}",
             base::FormatRecord({{"App", base::Quote(opts.App)},
                                 {"Pipeline", base::Quote(opts.Pipeline)},
                                 {"Stage", base::Quote(opts.Stage)}}));
  auto coupling = config.Api->PipelineCouplingCreate(opts);
  if (!coupling.ok()) return base::Error::WrapPrefix("Error creating pipeline", coupling.error());

  // This has to come before the read, which looks the coupling up by `d.Id()`. If that read fails,
  // its error is returned with the ID already set, so the new coupling is not lost.
  d.SetId(coupling->ID);
  base::Logf("[INFO] PipelineCoupling ID: {}", d.Id());
  return resourceStratovaPipelineCouplingRead(d, config);
}

// ---- Read

base::Error resourceStratovaPipelineCouplingRead(ResourceData& d, const Config& config) {
  // 1. A failure keeps the resource in state, also when the coupling is gone.
  auto coupling = config.Api->PipelineCouplingInfo(d.Id());
  if (!coupling.ok()) {
    return base::Error::WrapPrefix("Error retrieving pipeline", coupling.error());
  }
  // 2. The app's name; without it `app` keeps what it held.
  if (auto app = config.Api->AppInfo(coupling->App.ID); app.ok()) {
    d.SetAllOrWarn(
        {{"app", nameUnlessHeldID(d.GetString("app"), {.ID = app->ID, .Name = app->Name})}});
  } else {
    base::Logf("[WARN] Error looking up addional App info for pipeline coupling ({}): {}", d.Id(),
               app.error().message());
  }
  d.SetAllOrWarn({
      {"app_id", coupling->App.ID},
      {"stage", coupling->Stage},
      {"pipeline", coupling->Pipeline.ID},
  });
  return {};
}

// ---- Delete

base::Error resourceStratovaPipelineCouplingDelete(ResourceData& d, const Config& config) {
  base::Logf("[INFO] Deleting pipeline: {}", d.Id());
  if (auto deleted = config.Api->PipelineCouplingDelete(d.Id()); !deleted.ok()) {
    return base::Error::WrapPrefix("Error deleting pipeline", deleted.error());
  }
  return {};
}

}  // namespace

framework::Resource resourceStratovaPipelineCoupling() {
  return makeResource({
      .schema = pipelineCouplingSchema(),
      .create = resourceStratovaPipelineCouplingCreate,
      .read = resourceStratovaPipelineCouplingRead,
      .del = resourceStratovaPipelineCouplingDelete,
      .importer = importPassThrough(),
      .description =
          "Places an app into a pipeline at one stage; every change makes a new coupling.",
      .import_note = "The import ID is the coupling's identifier. An import records `app` as the "
                     "app's name: give the app by name in the configuration of an imported "
                     "coupling, since its ID otherwise plans a new coupling.",
  });
}

}  // namespace stratova
