// The account and teams.
#include "apiclient/call.h"

namespace apiclient {

using json_codec::json;
using json_codec::Read;

void Decode(const json& j, Account& r) {
  Read(j, "Account", "created_at", r.CreatedAt);
  Read(j, "Account", "email", r.Email);
  Read(j, "Account", "id", r.ID);
  Read(j, "Account", "name", r.Name);
}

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

base::Result<Account> Service::AccountInfo() const {
  return detail::Call<Account>(*this, "GET", "/account");
}

base::Result<Team> Service::TeamInfo(std::string_view team_identity) const {
  return detail::Call<Team>(*this, "GET", FormatPath("/teams/%v", {team_identity}));
}

}  // namespace apiclient
