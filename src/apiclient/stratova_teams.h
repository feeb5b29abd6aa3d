// Records of the account and teams area (calls in stratova_teams.cpp): the
// account and its features, teams and their members, and the collaborators
// of team apps. std::optional marks "may be null" in answers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "apiclient/stratova_app_extras.h"
#include "apiclient/stratova_common.h"

namespace apiclient {

struct Account {
  std::string CreatedAt{};
  std::string Email{};
  std::string ID{};
  std::string Name{};
};

// The account's features answer with the members of an app's feature, and
// are switched with the same body.
using AccountFeature = AppFeature;
using AccountFeatureUpdateOpts = AppFeatureUpdateOpts;

struct Team {
  std::string CreatedAt{};
  bool CreditCardCollections = false;
  bool Default = false;
  std::string ID{};
  std::optional<double> MembershipLimit{};
  std::string Name{};
  bool ProvisionedLicenses = false;
  std::optional<std::string> Role{};
  std::string Type{};
  std::string UpdatedAt{};
};

struct TeamMemberUser {
  std::string Email{};
  std::string ID{};
  std::optional<std::string> Name{};
};

struct TeamMember {
  std::string CreatedAt{};  // "created_at"
  std::string Email{};
  bool Federated = false;
  std::string ID{};
  std::optional<std::string> Role{};
  bool TwoFactorAuthentication = false;  // "two_factor_authentication"
  std::string UpdatedAt{};               // "updated_at"
  TeamMemberUser User{};
};

// All three are always sent.
struct TeamMemberCreateOrUpdateOpts {
  std::string Email{};
  bool Federated = false;
  std::string Role{};
};

struct AppPermission {
  std::string Description{};
  std::string Name{};
};

struct CollaboratorUser {
  std::string Email{};
  bool Federated = false;
  std::string ID{};
};

// A collaborator of an app, as the apps path and the team apps path report it
// (both answer with the same members).
struct Collaborator {
  IDName App{};
  std::string CreatedAt{};  // "created_at"
  std::string ID{};
  std::vector<AppPermission> Permissions{};
  std::optional<std::string> Role{};
  std::string UpdatedAt{};  // "updated_at"
  CollaboratorUser User{};
};
using TeamAppCollaborator = Collaborator;

struct TeamAppCollaboratorCreateOpts {
  std::vector<std::string> Permissions{};  // left out when empty
  bool Silent = true;                      // always sent
  std::string User{};                      // the e-mail
};

struct TeamAppCollaboratorUpdateOpts {
  std::vector<std::string> Permissions{};  // always sent
};

}  // namespace apiclient
