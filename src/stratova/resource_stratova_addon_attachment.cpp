// The add-on attachment resource: an existing add-on attached to an app under
// an optional name. Nothing of it changes in place: every configured
// attribute forces a new attachment. The resource ID is the platform's
// identifier of the attachment, the only form in which it can be imported.
#include "stratova/resource_stratova_addon_attachment.h"

#include <re2/re2.h>

#include "base/log.h"
#include "framework/resource_data.h"
#include "framework/schema.h"
#include "stratova/addon_migrations.h"
#include "stratova/config.h"
#include "stratova/helper.h"
#include "stratova/resource_declaration.h"

namespace stratova {
namespace {

using framework::Attribute;
using framework::ResourceData;
using framework::Schema;

constexpr int kAttachmentSchemaVersion = 1;

Schema attachmentSchema() {
  return Schema{
      {"app_id", Attribute::String().Required().ForcesReplacement().Description(
                     "The name or identifier of the app the add-on is attached to. Changing it "
                     "replaces the attachment.")},
      {"addon_id",
       Attribute::String().Required().ForcesReplacement().Description(
           "The identifier of the add-on to attach. Changing it replaces the attachment.")},
      {"name", Attribute::String().Optional().Computed().ForcesReplacement().Description(
                   "The attachment's name, which names the config vars it sets on the app; the "
                   "platform chooses one when unset. Changing it replaces the attachment.")},
  };
}

// Five groups of lower-case hexadecimal digits joined by dashes.
bool isAttachmentIdentifier(const std::string& id) {
  static const RE2 pattern("^[0-9a-f]+-[0-9a-f]+-[0-9a-f]+-[0-9a-f]+-[0-9a-f]+$");
  return RE2::FullMatch(id, pattern);
}

base::Error resourceStratovaAddonAttachmentRead(ResourceData& d, const Config& config);

// ---- Create

base::Error resourceStratovaAddonAttachmentCreate(ResourceData& d, const Config& config) {
  apiclient::AddOnAttachmentCreateOpts opts;
  opts.Addon = d.GetString("addon_id");
  opts.App = d.GetString("app_id");
  if (auto [name, ok] = d.GetOk("name"); ok) opts.Name = name.AsString();

  base::Logf("[DEBUG] Addon Attachment create configuration: {}", apiclient::Describe(opts));
  auto created = config.Api->AddOnAttachmentCreate(opts);
  if (!created.ok()) return created.error();

  d.SetId(created->ID);
  base::Logf("[INFO] Addon Attachment ID: {}", d.Id());
  return resourceStratovaAddonAttachmentRead(d, config);
}

// ---- Read

base::Error resourceStratovaAddonAttachmentRead(ResourceData& d, const Config& config) {
  // Attachments are addressed by their identifier alone; a name (the usual
  // mistake on import) is refused before any call.
  if (!isAttachmentIdentifier(d.Id())) {
    return base::Error::New("You can only import addon attachments by their unique ID");
  }
  auto attachment = config.Api->AddOnAttachmentInfo(d.Id());
  if (!attachment.ok()) {
    return base::Error::WrapPrefix("Error retrieving addon attachment", attachment.error());
  }
  // The app by its name, unless `app_id` holds the app's platform ID: read
  // back as the name, that would replace the attachment (detaching its config
  // vars from the app and attaching them again) at every run.
  d.SetAllOrWarn({{"app_id", nameUnlessHeldID(d.GetString("app_id"), attachment->App)},
                  {"addon_id", attachment->Addon.ID},
                  {"name", attachment->Name}});
  return {};
}

// ---- Delete

base::Error resourceStratovaAddonAttachmentDelete(ResourceData& d, const Config& config) {
  base::Logf("[INFO] Deleting Addon Attachment: {}", d.Id());
  if (auto deleted = config.Api->AddOnAttachmentDelete(d.Id()); !deleted.ok()) {
    return base::Error::WrapPrefix("Error deleting addon attachment", deleted.error());
  }
  d.SetId("");
  return {};
}

}  // namespace

framework::Resource resourceStratovaAddonAttachment() {
  return makeResource({
      .schema = attachmentSchema(),
      .create = resourceStratovaAddonAttachmentCreate,
      .read = resourceStratovaAddonAttachmentRead,
      .del = resourceStratovaAddonAttachmentDelete,
      .importer = importPassThrough(),
      .schema_version = kAttachmentSchemaVersion,
      .migrate_state = resourceStratovaAddonAttachmentMigrateState,
      .description = "Attaches an existing add-on to a further app, optionally under its own name; "
                     "every change makes a new attachment.",
      .import_note =
          "The import ID is the attachment's platform identifier (a UUID); attachments cannot be "
          "imported by name. An import records `app_id` as the app's name: give the app by name "
          "in the configuration of an imported attachment, since its ID otherwise plans a "
          "replacement, which takes the add-on's config vars off the app and sets them again.",
  });
}

}  // namespace stratova
