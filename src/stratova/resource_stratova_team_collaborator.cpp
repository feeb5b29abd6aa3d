// A collaborator is known by the platform's identifier of the collaborator
// record, but the platform changes and removes it by the user's e-mail. A
// read looks it up twice: through the team app (its e-mail and the app's name
// and ID) and through the app (its permissions); both lookups are always
// made, and their failures are reported together. `app` given as the app's
// platform ID stays so; any other value reads back as the app's name.
#include "stratova/resource_stratova_team_collaborator.h"

#include <optional>
#include <string>
#include <vector>

#include "base/error_list.h"
#include "base/format.h"
#include "base/log.h"
#include "framework/resource_data.h"
#include "framework/retry.h"
#include "framework/schema.h"
#include "stratova/config.h"
#include "stratova/helper.h"
#include "stratova/resource_declaration.h"

namespace stratova {
namespace {

using namespace std::chrono_literals;
using framework::Attribute;
using framework::ResourceData;
using framework::Schema;

// How long a delete waits for the platform to stop reporting the collaborator.
constexpr base::Duration kDeleteConfirmationTimeout = 10s;

Schema teamCollaboratorSchema() {
  return Schema{
      {"app", Attribute::String().Required().ForcesReplacement().Description(
                  "The name or identifier of the team app. Changing it replaces the "
                  "collaborator.")},
      {"email", Attribute::String().Required().ForcesReplacement().Description(
                    "The collaborator's e-mail address. Changing it replaces the collaborator.")},
      {"permissions",
       Attribute::Set(Attribute::String())
           .Required()
           .MinItems(1)
           .MaxItems(4)
           .Description("The names of the app permissions granted, as the platform defines them "
                        "(one to four); a change is applied in place.")},
  };
}

// ---- Shared steps

// The names of the collaborator's permissions, in the order reported.
std::vector<std::string> permissionNames(const apiclient::Collaborator& collaborator) {
  std::vector<std::string> names;
  for (const auto& permission : collaborator.Permissions) names.push_back(permission.Name);
  return names;
}

struct stratovaTeamCollaborator {
  std::string Email;  // as the platform reports it
};

// The working record of one read.
struct teamCollaborator {
  std::string Id;
  // As configured until the team app lookup reports the app's name.
  std::string AppName;
  // The app's platform ID, once the team app lookup reports it.
  std::string AppID;
  std::optional<stratovaTeamCollaborator> TeamCollaborator;
  const apiclient::Service* Client = nullptr;
  std::vector<std::string> Permissions;

  // Reads the collaborator from the platform (the name is the platform
  // record's): both lookups are made, and every failure is returned in one
  // error list.
  base::Error Update() {
    base::Logf("[INFO] tc.Id is {}", Id);
    base::ErrorList errors;

    auto team_collaborator = Client->TeamAppCollaboratorInfo(AppName, Id);
    if (team_collaborator.ok()) {
      TeamCollaborator = stratovaTeamCollaborator{.Email = team_collaborator->User.Email};
      AppName = team_collaborator->App.Name;
      AppID = team_collaborator->App.ID;
    } else {
      errors.Append(team_collaborator.error());
    }

    auto collaborator = Client->CollaboratorInfo(AppName, Id);
    if (collaborator.ok()) {
      Permissions = permissionNames(*collaborator);
    } else {
      errors.Append(collaborator.error());
    }
    return errors.ToError();
  }
};

base::Result<teamCollaborator> resourceStratovaTeamCollaboratorRetrieve(
    const std::string& id, const std::string& app, const apiclient::Service& client) {
  teamCollaborator collaborator{.Id = id, .AppName = app, .Client = &client};
  if (auto err = collaborator.Update()) {
    return base::Error::WrapPrefix("[ERROR] Error retrieving team collaborator", err);
  }
  return collaborator;
}

base::Error resourceStratovaTeamCollaboratorRead(ResourceData& d, const Config& config);

// ---- Create

base::Error resourceStratovaTeamCollaboratorCreate(ResourceData& d, const Config& config) {
  const std::string app = getAppName(d);
  const std::string email = getEmail(d);
  apiclient::TeamAppCollaboratorCreateOpts opts;
  opts.User = email;
  opts.Permissions = d.GetStringList("permissions");

  base::Logf("[DEBUG] Creating Stratova Team Collaborator: [{}]", email);
  auto created = config.Api->TeamAppCollaboratorCreate(app, opts);
  if (!created.ok()) return created.error();

  d.SetId(created->ID);
  base::Logf("[INFO] New Collaborator ID: {}", d.Id());
  return resourceStratovaTeamCollaboratorRead(d, config);
}

// ---- Read

base::Error resourceStratovaTeamCollaboratorRead(ResourceData& d, const Config& config) {
  // A failure keeps the resource in state, also when the collaborator is gone.
  const std::string held_app = getAppName(d);
  auto collaborator = resourceStratovaTeamCollaboratorRetrieve(d.Id(), held_app, *config.Api);
  if (!collaborator.ok()) return collaborator.error();
  d.SetAllOrWarn({
      {"app",
       nameUnlessHeldID(held_app, {.ID = collaborator->AppID, .Name = collaborator->AppName})},
      {"email", collaborator->TeamCollaborator->Email},
      {"permissions", collaborator->Permissions},
  });
  return {};
}

// ---- Update

base::Error resourceStratovaTeamCollaboratorUpdate(ResourceData& d, const Config& config) {
  // 1. A failed update keeps the permissions the state held.
  d.Partial(true);
  // 2. Only permissions change in place; the whole set is sent.
  apiclient::TeamAppCollaboratorUpdateOpts opts{.Permissions = d.GetStringList("permissions")};
  if (d.HasChange("permissions")) {
    base::Logf("[DEBUG] Permissions: {}", base::FormatList(opts.Permissions));
  }
  const std::string app = getAppName(d);
  const std::string email = getEmail(d);
  base::Logf("[DEBUG] Updating Stratova Team Collaborator: [{}]", email);
  auto updated = config.Api->TeamAppCollaboratorUpdate(app, email, opts);
  if (!updated.ok()) return updated.error();
  d.SetPartial("permissions");
  d.SetId(updated->ID);
  d.Partial(false);
  return resourceStratovaTeamCollaboratorRead(d, config);
}

// ---- Delete

base::Error resourceStratovaTeamCollaboratorDelete(ResourceData& d, const Config& config) {
  const apiclient::Service& client = *config.Api;
  const std::string id = d.Id();
  base::Logf("[INFO] Deleting Stratova Team Collaborator: [{}]", id);
  const std::string app = getAppName(d);
  const std::string email = getEmail(d);
  if (auto deleted = client.TeamAppCollaboratorDelete(app, email); !deleted.ok()) {
    return base::Error::WrapPrefix("error deleting Team Collaborator", deleted.error());
  }
  d.SetId("");

  // The platform may still report the collaborator for a moment. Any failed
  // lookup, not only "not found", counts as proof that it is gone.
  base::Logf("[INFO] Begin checking if [{}] has been deleted", email);
  const base::Error confirmed = framework::Retry(
      kDeleteConfirmationTimeout,
      [&]() -> framework::RetryAttempt {
        const bool found = client.TeamAppCollaboratorInfo(app, id).ok();
        base::Logf("[INFO] Is error nil when GET#show team collaborator? {}", found);
        if (!found) return std::nullopt;
        base::Logf("[WARNING] Team collaborator [{}] exists after deletion. Checking again", email);
        return framework::RetryableError(
            base::Error::New("team collaborator " + email + " still exists"));
      },
      config.clock());
  if (confirmed) {
    return base::Error::New("[ERROR] Team collaborator [" + email + "] still exists on [" + app +
                            "] after checking several times");
  }
  return {};
}

// ---- Import

// The import ID is "<app>:<key>", the key being whatever the platform finds the
// collaborator by (its identifier or the e-mail); the resource ID becomes the
// collaborator's identifier. The app given by its platform ID stays so, as a
// read keeps it.
base::Error resourceStratovaTeamCollaboratorImport(ResourceData& d, const Config& config) {
  auto parts = parseCompositeID(d.Id());
  if (!parts.ok()) return parts.error();
  const auto& [app, key] = *parts;

  auto collaborator = config.Api->CollaboratorInfo(app, key);
  if (!collaborator.ok()) return collaborator.error();

  d.SetId(collaborator->ID);
  return d.SetAllCollect({
      {"app", nameUnlessHeldID(app, collaborator->App)},
      {"email", collaborator->User.Email},
      {"permissions", permissionNames(*collaborator)},
  });
}

}  // namespace

framework::Resource resourceStratovaTeamCollaborator() {
  return makeResource({
      .schema = teamCollaboratorSchema(),
      .create = resourceStratovaTeamCollaboratorCreate,
      .read = resourceStratovaTeamCollaboratorRead,
      .update = resourceStratovaTeamCollaboratorUpdate,
      .del = resourceStratovaTeamCollaboratorDelete,
      .importer = importWith(resourceStratovaTeamCollaboratorImport),
      .description = "Gives a user access to an app of a team with an explicit set of app "
                     "permissions, which can change in place.",
      .import_note =
          "The import ID is the app's name or identifier and the collaborator's e-mail address or "
          "identifier joined by a colon, as `my-app:user@example.com`. `app` records the app as "
          "the import ID names it: name it as the configuration does, since the other form plans "
          "a replacement, which takes the user's access away until the new create.",
  });
}

}  // namespace stratova
