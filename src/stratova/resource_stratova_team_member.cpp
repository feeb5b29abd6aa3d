// A membership is known as "<team>:<email>", the team as configured. One PUT
// creates it or changes its role and flag, so create and update are the same
// operation. A read finds the member in one page of the team's member list,
// by the e-mail exactly as written.
#include "stratova/resource_stratova_team_member.h"

#include <string>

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
using framework::Value;

Schema teamMemberSchema() {
  return Schema{
      {"team", Attribute::String().Required().ForcesReplacement().Description(
                   "The name or identifier of the team. Changing it replaces the "
                   "membership.")},
      {"email", Attribute::String().Required().ForcesReplacement().Description(
                    "The member's e-mail address. Changing it replaces the membership.")},
      {"role", Attribute::String().Required().Description(
                   "The member's role as the platform names it, such as admin or member; a change "
                   "is applied in place.")},
      {"federated",
       Attribute::Bool()
           .Optional()
           .WithDefault(Value::Bool(false))
           .Description("Whether the member's account is a federated (single sign-on) one (default "
                        "false); a change is applied in place.")},
  };
}

base::Error resourceStratovaTeamMemberRead(ResourceData& d, const Config& config);

// ---- Create and update

base::Error resourceStratovaTeamMemberSet(ResourceData& d, const Config& config) {
  const std::string team = d.GetString("team");
  const apiclient::TeamMemberCreateOrUpdateOpts opts{
      .Email = d.GetString("email"),
      .Federated = d.GetBool("federated"),
      .Role = d.GetString("role"),
  };
  if (auto put = config.Api->TeamMemberCreateOrUpdate(team, opts); !put.ok()) return put.error();

  d.SetId(buildCompositeID(team, opts.Email));
  return resourceStratovaTeamMemberRead(d, config);
}

// ---- Read

base::Error resourceStratovaTeamMemberRead(ResourceData& d, const Config& config) {
  auto parts = parseCompositeID(d.Id());
  if (!parts.ok()) return parts.error();
  const auto& [team, email] = *parts;

  // One request: members beyond the platform's first page are not searched.
  const apiclient::ListRange range{.Field = "email"};
  auto members = config.Api->TeamMemberList(team, &range);
  if (!members.ok()) return members.error();

  // Byte for byte: a member whose e-mail differs only in case is another one.
  const apiclient::TeamMember* found = nullptr;
  for (const auto& member : *members) {
    if (member.Email == email) {
      found = &member;
      break;
    }
  }
  // The resource stays in state.
  if (found == nullptr || found->ID.empty()) {
    return base::Error::New("Could not find member record for " + email + " on team " + team);
  }
  d.SetAllOrWarn({
      {"team", team},
      {"email", found->Email},
      {"role", found->Role.value_or("")},
      {"federated", found->Federated},
  });
  return {};
}

// ---- Delete

base::Error resourceStratovaTeamMemberDelete(ResourceData& d, const Config& config) {
  auto parts = parseCompositeID(d.Id());
  if (!parts.ok()) return parts.error();
  const auto& [team, email] = *parts;
  if (auto deleted = config.Api->TeamMemberDelete(team, email); !deleted.ok()) {
    return deleted.error();
  }
  d.SetId("");
  return {};
}

// ---- Import

// The import ID "<team>:<email>" stays the resource ID, the form Set gives it.
base::Error resourceStratovaTeamMemberImport(ResourceData& d, const Config& config) {
  auto parts = parseCompositeID(d.Id());
  if (!parts.ok()) return parts.error();
  const auto& [team, email] = *parts;
  d.SetAllOrWarn({{"team", team}, {"email", email}});
  return resourceStratovaTeamMemberRead(d, config);
}

}  // namespace

framework::Resource resourceStratovaTeamMember() {
  return makeResource({
      .schema = teamMemberSchema(),
      .create = resourceStratovaTeamMemberSet,
      .read = resourceStratovaTeamMemberRead,
      .update = resourceStratovaTeamMemberSet,
      .del = resourceStratovaTeamMemberDelete,
      .importer = importWith(resourceStratovaTeamMemberImport),
      .description = "Makes a user a member of a team with a role; the role and the federated flag "
                     "change in place.",
      .import_note = "The import ID is the team's name or identifier and the member's e-mail "
                     "address joined by a colon, as `my-team:user@example.com`.",
  });
}

}  // namespace stratova
