// Records of the account and teams area (calls in stratova_teams.cpp).
// std::optional marks "may be null" in answers.
#pragma once

#include <optional>
#include <string>

namespace apiclient {

struct Account {
  std::string CreatedAt{};
  std::string Email{};
  std::string ID{};
  std::string Name{};
};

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

}  // namespace apiclient
