// The account and its features, teams and their members, and the
// collaborators of team apps.
#include "apiclient/call.h"
#include "apiclient/common_codec.h"

namespace apiclient {

using json_codec::json;
using json_codec::Read;
using json_codec::Write;

// The account's features share the app feature's record (stratova_app_extras.cpp).
void Decode(const json& j, AppFeature& r);
// Handles the account and its features, teams with their members, and app collaborators: JSON in
// and out, and the Service calls that use it. Calls without options go through detail::Call, those
// with options through detail::CallWith, whose body comes from an Encode overload and whose answer
// is read by Decode. Account features have no codec of their own, since their types are aliases of
// the app feature types; the declarations here let the templates find the overloads defined
// elsewhere. Collaborators are likewise one record reached through two path families.
void Encode(json& j, const AppFeatureUpdateOpts& o);

void Decode(const json& j, Account& r) {
  Read(j, "Account", "created_at", r.CreatedAt);
  Read(j, "Account", "email", r.Email);
  Read(j, "Account", "id", r.ID);
  Read(j, "Account", "name", r.Name);
}

// MembershipLimit and Role are optional, so a null limit reads as "no value" and stays distinct
// from a limit of 0.
void Decode(const json& j, Team& r) {
  constexpr char kRecord[] = "Team";
  Read(j, kRecord, "created_at", r.CreatedAt);
  Read(j, kRecord, "credit_card_collections", r.CreditCardCollections);
  Read(j, kRecord, "default", r.Default);
  Read(j, kRecord, "id", r.ID);
  Read(j, kRecord, "membership_limit", r.MembershipLimit);
  Read(j, kRecord, "name", r.Name);
  Read(j, kRecord, "provisioned_licenses", r.ProvisionedLicenses);
  Read(j, kRecord, "role", r.Role);
  Read(j, kRecord, "type", r.Type);
  Read(j, kRecord, "updated_at", r.UpdatedAt);
}

// The user's name may be null in the answer and is then left without a value, while e-mail and id
// are plain strings.
void Decode(const json& j, TeamMemberUser& r) {
  Read(j, "TeamMember.user", "email", r.Email);
  Read(j, "TeamMember.user", "id", r.ID);
  Read(j, "TeamMember.user", "name", r.Name);
}

// The e-mail occurs twice, on the member and inside "user". Both are stored as they come and are
// not compared.
void Decode(const json& j, TeamMember& r) {
  constexpr char kRecord[] = "TeamMember";
  Read(j, kRecord, "created_at", r.CreatedAt);
  Read(j, kRecord, "email", r.Email);
  Read(j, kRecord, "federated", r.Federated);
  Read(j, kRecord, "id", r.ID);
  Read(j, kRecord, "role", r.Role);
  Read(j, kRecord, "two_factor_authentication", r.TwoFactorAuthentication);
  Read(j, kRecord, "updated_at", r.UpdatedAt);
  Read(j, kRecord, "user", r.User);
}

void Decode(const json& j, AppPermission& r) {
  Read(j, "Collaborator.permissions", "description", r.Description);
  Read(j, "Collaborator.permissions", "name", r.Name);
}

void Decode(const json& j, CollaboratorUser& r) {
  Read(j, "Collaborator.user", "email", r.Email);
  Read(j, "Collaborator.user", "federated", r.Federated);
  Read(j, "Collaborator.user", "id", r.ID);
}

// TeamAppCollaborator is an alias of this type, so a change here affects CollaboratorInfo and all
// the team app calls.
void Decode(const json& j, Collaborator& r) {
  constexpr char kRecord[] = "Collaborator";
  Read(j, kRecord, "app", r.App);
  Read(j, kRecord, "created_at", r.CreatedAt);
  Read(j, kRecord, "id", r.ID);
  Read(j, kRecord, "permissions", r.Permissions);
  Read(j, kRecord, "role", r.Role);
  Read(j, kRecord, "updated_at", r.UpdatedAt);
  Read(j, kRecord, "user", r.User);
}

// Federated is a plain bool and is written when false too:
// {"email":"m","federated":false,"role":"r"}.
void Encode(json& j, const TeamMemberCreateOrUpdateOpts& o) {
  Write(j, "email", o.Email);
  Write(j, "federated", o.Federated);
  Write(j, "role", o.Role);
}

void Encode(json& j, const TeamAppCollaboratorCreateOpts& o) {
  // On creation an empty list means the caller made no choice, and the key is left out.
  if (!o.Permissions.empty()) Write(j, "permissions", o.Permissions);
  // Silent starts as true in the struct, so a caller who does not touch it sends true.
  Write(j, "silent", o.Silent);
  Write(j, "user", o.User);
}

void Encode(json& j, const TeamAppCollaboratorUpdateOpts& o) {
  // In an update the list is sent even when empty, as {"permissions":[]}. Adding the emptiness
  // check used on creation would turn that request into {}.
  Write(j, "permissions", o.Permissions);
}

// The path holds no identity, so which account answers depends on how the Service is set up.
base::Result<Account> Service::AccountInfo() const {
  return detail::Call<Account>(*this, "GET", "/account");
}

// AccountFeature is AppFeature, so the answer is read by the Decode overload declared at the top.
base::Result<AccountFeature> Service::AccountFeatureInfo(std::string_view feature_identity) const {
  return detail::Call<AccountFeature>(*this, "GET",
                                      FormatPath("/account/features/%v", {feature_identity}));
}

// Needs both forward declarations: Encode for the options and Decode for the answer.
base::Result<AccountFeature> Service::AccountFeatureUpdate(
    std::string_view feature_identity, const AccountFeatureUpdateOpts& opts) const {
  return detail::CallWith<AccountFeature>(
      *this, "PATCH", FormatPath("/account/features/%v", {feature_identity}), opts);
}

// Reads through /apps, whereas TeamAppCollaboratorInfo reads through /teams/apps; the record is
// the same.
base::Result<Collaborator> Service::CollaboratorInfo(std::string_view app_identity,
                                                     std::string_view collaborator_identity) const {
  return detail::Call<Collaborator>(
      *this, "GET", FormatPath("/apps/%v/collaborators/%v", {app_identity, collaborator_identity}));
}

base::Result<Team> Service::TeamInfo(std::string_view team_identity) const {
  return detail::Call<Team>(*this, "GET", FormatPath("/teams/%v", {team_identity}));
}

// The path ends at the collection, so the new collaborator is named by "user" in the body.
base::Result<TeamAppCollaborator> Service::TeamAppCollaboratorCreate(
    std::string_view app_identity, const TeamAppCollaboratorCreateOpts& opts) const {
  return detail::CallWith<TeamAppCollaborator>(
      *this, "POST", FormatPath("/teams/apps/%v/collaborators", {app_identity}), opts);
}

base::Result<TeamAppCollaborator> Service::TeamAppCollaboratorDelete(
    std::string_view app_identity, std::string_view collaborator_identity) const {
  return detail::Call<TeamAppCollaborator>(
      *this, "DELETE",
      FormatPath("/teams/apps/%v/collaborators/%v", {app_identity, collaborator_identity}));
}

base::Result<TeamAppCollaborator> Service::TeamAppCollaboratorInfo(
    std::string_view app_identity, std::string_view collaborator_identity) const {
  return detail::Call<TeamAppCollaborator>(
      *this, "GET",
      FormatPath("/teams/apps/%v/collaborators/%v", {app_identity, collaborator_identity}));
}

// The collaborator is part of the path here, so the options carry permissions alone. The segment
// can hold an e-mail as well as an id.
base::Result<TeamAppCollaborator> Service::TeamAppCollaboratorUpdate(
    std::string_view app_identity, std::string_view collaborator_identity,
    const TeamAppCollaboratorUpdateOpts& opts) const {
  return detail::CallWith<TeamAppCollaborator>(
      *this, "PATCH",
      FormatPath("/teams/apps/%v/collaborators/%v", {app_identity, collaborator_identity}), opts);
}

// PUT goes to the member collection and the e-mail in the body says who is meant, so one call
// serves both for adding a member and for changing one.
base::Result<TeamMember> Service::TeamMemberCreateOrUpdate(
    std::string_view team_identity, const TeamMemberCreateOrUpdateOpts& opts) const {
  return detail::CallWith<TeamMember>(*this, "PUT",
                                      FormatPath("/teams/%v/members", {team_identity}), opts);
}

// Unlike the PUT above, this names the member in the path. The answer is decoded as a TeamMember.
base::Result<TeamMember> Service::TeamMemberDelete(std::string_view team_identity,
                                                   std::string_view member_identity) const {
  return detail::Call<TeamMember>(
      *this, "DELETE", FormatPath("/teams/%v/members/%v", {team_identity, member_identity}));
}

base::Result<std::vector<TeamMember>> Service::TeamMemberList(std::string_view team_identity,
                                                              const ListRange* range) const {
  // The empty braces hold the place before `range`, which limits or orders the list when the
  // caller gives one.
  return detail::Call<std::vector<TeamMember>>(
      *this, "GET", FormatPath("/teams/%v/members", {team_identity}), {}, range);
}

}  // namespace apiclient
