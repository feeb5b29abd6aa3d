// The platform has one formation entry per process type of an app and can
// neither create nor delete one: create and update both change the existing
// entry, and delete leaves the platform as it is. The resource ID is the
// entry's identifier; a change of `type` moves the resource to the other
// type's entry.
#include "stratova/resource_stratova_formation.h"

#include <optional>
#include <string>

#include "base/log.h"
#include "framework/resource_data.h"
#include "framework/schema.h"
#include "framework/validators.h"
#include "stratova/config.h"
#include "stratova/formation_size.h"
#include "stratova/helper.h"
#include "stratova/resource_declaration.h"

namespace stratova {
namespace {

using framework::Attribute;
using framework::ResourceData;
using framework::Schema;

Schema formationSchema() {
  return Schema{
      {"app", Attribute::String().Required().ForcesReplacement().Description(
                  "The name or identifier of the app. Changing it replaces the resource.")},
      {"type", Attribute::String().Required().Description(
                   "The process type, such as web or worker; a change makes the resource manage "
                   "that type's entry instead.")},
      // Never negative: the platform would be asked for a count of dynos below none.
      {"quantity", Attribute::Int()
                       .Required()
                       .WithValidation(framework::IntAtLeast(0))
                       .Description("The number of dynos that run the process type, 0 or more; a "
                                    "change scales it in place.")},
      {"size", Attribute::String()
                   .Required()
                   .WithStateFunc(formatSize)
                   .Description("The dyno size, such as Standard-1X, kept in that capitalised form "
                                "whatever case is written; a change resizes the dynos in place.")},
  };
}

// ---- Shared steps

// One formation entry as the resource keeps it.
struct stratovaFormation {
  std::string AppName;
  std::string AppID;
  std::string Command;  // retrieved, never stored
  int64_t Quantity = 0;
  std::string Size;
  std::string Type;
};

// One retrieval of a formation entry, made per operation.
struct formation {
  std::string Id;  // the entry's identifier or process type
  std::optional<stratovaFormation> Formation;
  const apiclient::Service* Client = nullptr;  // not owned; outlives the record

  base::Error GetInfo(const std::string& app_name) {
    auto info = Client->FormationInfo(app_name, Id);
    if (!info.ok()) return info.error();
    Formation = stratovaFormation{
        .AppName = info->App.Name,
        .AppID = info->App.ID,
        .Command = info->Command,
        .Quantity = info->Quantity,
        .Size = info->Size,
        .Type = info->Type,
    };
    return {};
  }
};

base::Result<formation> resourceStratovaFormationRetrieve(const std::string& id,
                                                          const std::string& app_name,
                                                          const apiclient::Service& client) {
  formation f{.Id = id, .Client = &client};
  if (auto err = f.GetInfo(app_name)) {
    return base::Error::WrapPrefix("error retrieving formation", err);
  }
  return f;
}

std::string getFormationType(const ResourceData& d) {
  auto [type, ok] = d.GetOk("type");
  return ok ? type.AsString() : "";
}

base::Error resourceStratovaFormationRead(ResourceData& d, const Config& config);

// ---- Create

// The entry is set to the configured quantity and size: the platform's
// entry, not an earlier state, is what they are compared with.
base::Error resourceStratovaFormationCreate(ResourceData& d, const Config& config) {
  const std::string app = getAppName(d);
  if (auto exists = doesStratovaAppExist(app, *config.Api); !exists.ok()) return exists.error();

  apiclient::FormationUpdateOpts opts;
  if (auto [size, ok] = d.GetOk("size"); ok) opts.Size = size.AsString();
  // Also 0: a configured 0 scales the process type down.
  opts.Quantity = d.GetInt("quantity");

  auto updated = config.Api->FormationUpdate(app, getFormationType(d), opts);
  if (!updated.ok()) return updated.error();

  d.SetId(updated->ID);
  base::Logf("[INFO] Formation ID: {}", d.Id());
  return resourceStratovaFormationRead(d, config);
}

// ---- Read

base::Error resourceStratovaFormationRead(ResourceData& d, const Config& config) {
  const std::string held_app = getAppName(d);
  // A failure leaves the state as it was, also when the entry is gone.
  auto retrieved = resourceStratovaFormationRetrieve(d.Id(), held_app, *config.Api);
  if (!retrieved.ok()) return retrieved.error();
  const stratovaFormation& f = *retrieved->Formation;

  return d.SetAll({
      {"app", nameUnlessHeldID(held_app, {.ID = f.AppID, .Name = f.AppName})},
      {"type", f.Type},
      {"quantity", f.Quantity},
      {"size", f.Size},
  });
}

// ---- Update

base::Error resourceStratovaFormationUpdate(ResourceData& d, const Config& config) {
  d.Partial(true);

  // Another process type's entry has its own quantity and size: it gets both
  // as configured, not only what changed.
  const bool other_entry = d.HasChange("type");
  apiclient::FormationUpdateOpts opts;
  if (other_entry || d.HasChange("size")) opts.Size = d.GetString("size");
  if (other_entry || d.HasChange("quantity")) opts.Quantity = d.GetInt("quantity");

  const std::string app = getAppName(d);
  if (auto exists = doesStratovaAppExist(app, *config.Api); !exists.ok()) return exists.error();

  auto updated = config.Api->FormationUpdate(app, getFormationType(d), opts);
  if (!updated.ok()) return updated.error();

  d.SetId(updated->ID);
  d.Partial(false);
  return resourceStratovaFormationRead(d, config);
}

// ---- Delete

base::Error resourceStratovaFormationDelete(ResourceData& d, const Config&) {
  base::Log(
      "[INFO] There is no DELETE for formation resource so this is a no-op. Resource will be "
      "removed from state.");
  d.SetId("");
  return {};
}

// ---- Import

// The import ID is "<app>:<process type>"; the resource ID becomes the
// entry's identifier. The app given by its platform ID stays so, as a read
// keeps it.
base::Error resourceStratovaFormationImport(ResourceData& d, const Config& config) {
  auto parts = parseCompositeID(d.Id());
  if (!parts.ok()) return parts.error();
  const auto& [app, type] = *parts;

  auto entry = config.Api->FormationInfo(app, type);
  if (!entry.ok()) return entry.error();

  d.SetId(entry->ID);
  d.SetAllOrWarn({
      {"app", nameUnlessHeldID(app, entry->App)},
      {"type", entry->Type},
      {"quantity", entry->Quantity},
      {"size", entry->Size},
  });
  return {};
}

}  // namespace

framework::Resource resourceStratovaFormation() {
  return makeResource({
      .schema = formationSchema(),
      .create = resourceStratovaFormationCreate,
      .read = resourceStratovaFormationRead,
      .update = resourceStratovaFormationUpdate,
      .del = resourceStratovaFormationDelete,
      .importer = importWith(resourceStratovaFormationImport),
      .description =
          "Sets the number and size of the dynos that run one process type of an app; the platform "
          "keeps the formation entry, so deleting the resource leaves it unchanged.",
      .import_note = "The import ID is the app's name or identifier and the process type joined by "
                     "a colon, as `my-app:web`.",
  });
}

}  // namespace stratova
