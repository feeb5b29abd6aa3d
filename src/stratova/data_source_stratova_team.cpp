// Looks a team up by the name or identifier given in `name`; `name` then
// holds the team's name and the ID its identifier.
#include "stratova/data_source_stratova_team.h"

#include <cmath>
#include <cstdint>

#include "framework/resource_data.h"
#include "framework/schema.h"
#include "stratova/config.h"
#include "stratova/resource_declaration.h"

namespace stratova {
namespace {

using framework::Attribute;
using framework::ResourceData;
using framework::Schema;

Schema teamDataSourceSchema() {
  return Schema{
      {"name", Attribute::String().Required().Description(
                   "The name or identifier of the team; after the read, the team's name.")},
      {"default",
       Attribute::Bool().Computed().Description("Whether this is the account's default team.")},
      {"membership_limit",
       Attribute::Int().Computed().Description("The maximum number of members the team may have.")},
      {"provisioned_licenses",
       Attribute::Bool().Computed().Description("Whether the team's licences are provisioned.")},
      {"type",
       Attribute::String().Computed().Description("The team's type as the platform reports it.")},
  };
}

base::Error dataSourceStratovaTeamRead(ResourceData& d, const Config& config) {
  auto team = config.Api->TeamInfo(d.GetString("name"));
  if (!team.ok()) return team.error();

  d.SetId(team->ID);
  d.SetAllOrWarn({
      {"name", team->Name},
      {"default", team->Default},
      {"provisioned_licenses", team->ProvisionedLicenses},
      {"type", team->Type},
  });
  // The limit's integer part. A team without a limit, or with one no integer
  // can hold, leaves the attribute empty.
  if (auto limit = team->MembershipLimit; limit && std::isfinite(*limit) &&
                                          std::trunc(*limit) >= -0x1p63 &&
                                          std::trunc(*limit) < 0x1p63) {
    d.SetAllOrWarn({{"membership_limit", static_cast<int64_t>(std::trunc(*limit))}});
  }
  return {};
}

}  // namespace

framework::DataSource dataSourceStratovaTeam() {
  return makeDataSource({
      .schema = teamDataSourceSchema(),
      .read = dataSourceStratovaTeamRead,
      .description = "Looks a team up by name or identifier and reports its main properties.",
  });
}

}  // namespace stratova
