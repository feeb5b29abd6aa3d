// A release exists in state only once it has succeeded; one that fails, or
// that the wait gives up on, stays on the platform but is not recorded. The
// delete forgets the release, and a description change is refused: only a
// new slug (a replacement) makes a new release.
#include "stratova/resource_stratova_app_release.h"

#include <fmt/format.h>

#include "base/log.h"
#include "framework/resource_data.h"
#include "framework/schema.h"
#include "stratova/app_config_vars.h"
#include "stratova/config.h"
#include "stratova/helper.h"
#include "stratova/resource_declaration.h"

namespace stratova {
namespace {

using framework::Attribute;
using framework::ResourceData;
using framework::Schema;

Schema appReleaseSchema() {
  return Schema{
      {"app",
       Attribute::String().Required().ForcesReplacement().Description(
           "The name or identifier of the app to release. Changing it makes a new release.")},
      {"slug_id", Attribute::String().Required().ForcesReplacement().Description(
                      "The identifier of the slug to release. Changing it makes a new release.")},
      {"description", Attribute::String().Optional().Computed().Description(
                          "The release's description; it cannot change once the release exists, so "
                          "a changed description fails the apply.")},
  };
}

// ---- Shared steps

void setReleaseDetails(ResourceData& d, const apiclient::Release& release) {
  d.SetAllOrWarn({
      {"app", nameUnlessHeldID(d.GetString("app"), release.App)},
      {"slug_id", release.Slug ? release.Slug->ID : ""},
      {"description", release.Description},
  });
}

base::Error resourceStratovaAppReleaseRead(ResourceData& d, const Config& config);

// ---- Create

base::Error resourceStratovaAppReleaseCreate(ResourceData& d, const Config& config) {
  const std::string app = getAppName(d);
  apiclient::ReleaseCreateOpts opts;
  opts.Slug = d.GetString("slug_id");
  if (auto [description, ok] = d.GetOk("description"); ok)
    opts.Description = description.AsString();
  base::Logf("[DEBUG] Creating a new release on app: [{}]", app);

  auto release = config.Api->ReleaseCreate(app, opts);
  if (!release.ok()) return release.error();
  base::Logf("[INFO] New release ID: {}", release->ID);
  base::Logf("[INFO] Begin Checking if new Release {} is successful", release->ID);

  if (auto err = waitForReleaseToSucceed(app, *config.Api, release->ID, config.clock())) {
    return base::Error::WrapPrefix(
        fmt::format("[ERROR] Error waiting for new release ({}) to succeed", release->ID), err);
  }
  d.SetId(release->ID);
  return resourceStratovaAppReleaseRead(d, config);
}

// ---- Read

base::Error resourceStratovaAppReleaseRead(ResourceData& d, const Config& config) {
  auto release = config.Api->ReleaseInfo(getAppName(d), d.Id());
  if (!release.ok()) {
    return base::Error::WrapPrefix("[ERROR] error retrieving app release", release.error());
  }
  setReleaseDetails(d, *release);
  return {};
}

// ---- Update

// `app` and `slug_id` force replacement, so only `description` reaches here.
base::Error resourceStratovaAppReleaseUpdate(ResourceData& d, const Config&) {
  // The refused description is not the release's: the state keeps the one it
  // has, and the next plan proposes the change again.
  d.Partial(true);
  if (d.HasChange("description") && !d.HasChange("slug_id")) {
    return base::Error::New(
        "you cannot update an existing release's description. Please create a new release "
        "instead");
  }
  d.Partial(false);
  return {};
}

// ---- Delete

base::Error resourceStratovaAppReleaseDelete(ResourceData& d, const Config&) {
  base::Log(
      "[INFO] There is no DELETE for releease resource so this is a no-op. Resource will be "
      "removed from state.");
  d.SetId("");
  return {};
}

// ---- Import

// The import ID names the app; its newest release is imported when it is the
// app's current one. An import ID that is the app's platform ID stays in
// `app`, as a read keeps it.
base::Error resourceStratovaAppReleaseImport(ResourceData& d, const Config& config) {
  const std::string app = d.Id();
  base::Logf("[INFO] Importing Release for App [{}]", app);

  const apiclient::ListRange newest{.Field = "version", .Max = 1, .Descending = true};
  auto releases = config.Api->ReleaseList(app, &newest);
  if (!releases.ok()) return releases.error();
  if (releases->empty()) {
    return base::Error::New(fmt::format("[ERROR] App [{}] has no release to import", app));
  }
  const apiclient::Release& release = releases->front();
  if (!release.Current) {
    return base::Error::New(
        fmt::format("[ERROR] The latest release for app [{}] is not current for some reason", app));
  }

  d.SetId(release.ID);
  d.SetAllOrWarn({{"app", app}});
  setReleaseDetails(d, release);
  return {};
}

}  // namespace

framework::Resource resourceStratovaAppRelease() {
  return makeResource({
      .schema = appReleaseSchema(),
      .create = resourceStratovaAppReleaseCreate,
      .read = resourceStratovaAppReleaseRead,
      .update = resourceStratovaAppReleaseUpdate,
      .del = resourceStratovaAppReleaseDelete,
      .importer = importWith(resourceStratovaAppReleaseImport),
      .description =
          "Makes a new release of an app from an existing slug and waits until it succeeds; the "
          "platform keeps every release, so deleting the resource only forgets it.",
      .import_note =
          "The import ID is the app's name or identifier; the app's newest release, which must be "
          "the current one, is imported. `app` records the app as the import ID names it: name it "
          "as the configuration does, since the other form plans a new release.",
  });
}

}  // namespace stratova
