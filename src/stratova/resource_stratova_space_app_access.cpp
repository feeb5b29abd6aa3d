// The space permissions of one member, addressed by space and e-mail. The
// resource ID is the member's user identifier, set by every read. The member
// itself is never removed: delete leaves it with no space permissions.
#include "stratova/resource_stratova_space_app_access.h"

#include <optional>
#include <string>
#include <vector>

#include "framework/resource_data.h"
#include "framework/schema.h"
#include "stratova/config.h"
#include "stratova/helper.h"
#include "stratova/resource_declaration.h"

namespace stratova {
namespace {

using framework::Attribute;
using framework::ResourceData;
using framework::Schema;

// ---- Schema

Schema spaceAppAccessSchema() {
  return Schema{
      {"space", Attribute::String().Required().ForcesReplacement().Description(
                    "The name or identifier of the space. Changing it replaces the "
                    "resource.")},
      {"email", Attribute::String().Required().ForcesReplacement().Description(
                    "The e-mail address of the space member. Changing it replaces the resource.")},
      {"permissions",
       Attribute::Set(Attribute::String())
           .Required()
           .Description("The names of the space permissions the member holds, as the platform "
                        "defines them; a change is applied in place.")},
  };
}

// ---- Shared steps

// One {"name"} per permission, in the set's order; none gives an empty list.
apiclient::SpaceAppAccessUpdateOpts createSpaceAppAccessUpdateOpts(
    const std::optional<std::vector<std::string>>& permissions) {
  apiclient::SpaceAppAccessUpdateOpts opts;
  if (permissions) {
    for (const std::string& name : *permissions) opts.Permissions.push_back({.Name = name});
  }
  return opts;
}

// The permission names of the record, in its order; none gives an empty list.
std::vector<std::string> createPermissionsList(const apiclient::SpaceAppAccess* access) {
  std::vector<std::string> names;
  if (access == nullptr) return names;
  for (const apiclient::SpacePermission& p : access->Permissions) names.push_back(p.Name);
  return names;
}

base::Result<apiclient::SpaceAppAccess> updateSpaceAppAccess(
    const std::optional<std::vector<std::string>>& permissions, const ResourceData& d,
    const Config& config) {
  return config.Api->SpaceAppAccessUpdate(d.GetString("space"), getEmail(d),
                                          createSpaceAppAccessUpdateOpts(permissions));
}

base::Error resourceStratovaSpaceAppAccessRead(ResourceData& d, const Config& config);

// ---- Create and update

base::Error resourceStratovaSpaceAppAccessSet(ResourceData& d, const Config& config) {
  const std::vector<std::string> permissions = d.GetStringList("permissions");
  if (auto updated = updateSpaceAppAccess(permissions, d, config); !updated.ok()) {
    return updated.error();
  }
  return resourceStratovaSpaceAppAccessRead(d, config);
}

// ---- Read

base::Error resourceStratovaSpaceAppAccessRead(ResourceData& d, const Config& config) {
  // A member that is gone fails the read; the state stays as it was.
  auto access = config.Api->SpaceAppAccessInfo(d.GetString("space"), d.GetString("email"));
  if (!access.ok()) return access.error();
  d.SetId(access->User.ID);
  return d.SetAll({
      {"space", nameUnlessHeldID(d.GetString("space"), access->Space)},
      {"email", access->User.Email},
      {"permissions", createPermissionsList(&*access)},
  });
}

// ---- Delete

base::Error resourceStratovaSpaceAppAccessDelete(ResourceData& d, const Config& config) {
  // An empty permission list, not a removal of the member.
  if (auto updated = updateSpaceAppAccess(std::nullopt, d, config); !updated.ok()) {
    return updated.error();
  }
  d.SetId("");
  return {};
}

// ---- Import

base::Error resourceStratovaSpaceAppAccessImport(ResourceData& d, const Config& config) {
  // "<space>:<email>".
  auto parts = parseCompositeID(d.Id());
  if (!parts.ok()) return parts.error();
  if (auto err = d.SetAll({{"space", parts->first}, {"email", parts->second}})) return err;
  return resourceStratovaSpaceAppAccessRead(d, config);
}

}  // namespace

framework::Resource resourceStratovaSpaceAppAccess() {
  return makeResource({
      .schema = spaceAppAccessSchema(),
      .create = resourceStratovaSpaceAppAccessSet,
      .read = resourceStratovaSpaceAppAccessRead,
      .update = resourceStratovaSpaceAppAccessSet,
      .del = resourceStratovaSpaceAppAccessDelete,
      .importer = importWith(resourceStratovaSpaceAppAccessImport),
      .description = "Sets the space permissions of one member of a private space; deleting the "
                     "resource takes them all away.",
      .import_note = "The import ID is the space's name or identifier and the member's e-mail "
                     "address joined by a colon, as `my-space:user@example.com`.",
  });
}

}  // namespace stratova
