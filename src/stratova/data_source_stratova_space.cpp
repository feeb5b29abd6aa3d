// The space data source: the space resource's read, addressed by name. Its ID
// is the name looked up, not the space's identifier.
#include "stratova/data_source_stratova_space.h"

#include <any>

#include "framework/resource_data.h"
#include "framework/schema.h"
#include "stratova/config.h"
#include "stratova/resource_declaration.h"
#include "stratova/space_steps.h"

namespace stratova {
namespace {

using framework::Attribute;
using framework::ResourceData;
using framework::Schema;

// ---- Schema

Schema spaceDataSourceSchema() {
  // `name` is the only required input. The read below writes `state` and `shield` itself and
  // leaves the other computed attributes to the space resource's read, so their keys have to match
  // the ones used there.
  return Schema{
      {"name", Attribute::String().Required().Description(
                   "The name or identifier of the space to look up.")},
      {"organization",
       Attribute::String().Computed().Description("The name of the team that owns the space.")},
      // A configured value is overwritten by the read.
      {"cidr",
       Attribute::String().Optional().Computed().Description(
           "The address block of the space's network, as a CIDR; always the platform's value.")},
      {"data_cidr", Attribute::String().Optional().Computed().Description(
                        "The address block of the space's data services, as a CIDR; always the "
                        "platform's value.")},
      {"region", Attribute::String().Computed().Description("The region the space is in.")},
      {"state", Attribute::String().Computed().Description(
                    "The space's state, such as allocating or allocated.")},
      {"shield", Attribute::Bool().Computed().Description("Whether the space is a shield space.")},
      {"outbound_ips", Attribute::List(Attribute::String())
                           .Computed()
                           .Description("The public addresses the space's traffic leaves from.")},
      {"trusted_ip_ranges",
       Attribute::List(Attribute::String())
           .Computed()
           .Description("The source networks the space's inbound ruleset currently allows.")},
  };
}

// ---- Read

base::Error dataSourceStratovaSpaceRead(ResourceData& d, const Config& config) {
  const std::string name = d.GetString("name");
  const framework::RefreshResult refreshed = SpaceStateRefreshFunc(*config.Api, name)();
  if (refreshed.error) return refreshed.error;
  const auto& found = std::any_cast<const spaceWithRanges&>(refreshed.object);

  d.SetId(name);
  d.SetAllOrWarn({{"state", found.Space.State}, {"shield", found.Space.Shield}});

  // 3. The resource's read, for the same ID, from the answers just fetched.
  keepSpaceAnswers(d, found);
  return resourceStratovaSpaceRead(d, config);
}

}  // namespace

// Pairs the schema with a read that depends on its order: the ID is set from the name first,
// because the resource's read finds the space through the ID.
framework::DataSource dataSourceStratovaSpace() {
  return makeDataSource({
      .schema = spaceDataSourceSchema(),
      .read = dataSourceStratovaSpaceRead,
      .description = "Looks a private space up by name or identifier and reports its team, region, "
                     "networks and state.",
  });
}

}  // namespace stratova
