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
  return Schema{
      {"name", Attribute::String().Required()},
      {"organization", Attribute::String().Computed()},
      // A configured value is overwritten by the read.
      {"cidr", Attribute::String().Optional().Computed()},
      {"data_cidr", Attribute::String().Optional().Computed()},
      {"region", Attribute::String().Computed()},
      {"state", Attribute::String().Computed()},
      {"shield", Attribute::Bool().Computed()},
      {"outbound_ips", Attribute::List(Attribute::String()).Computed()},
      {"trusted_ip_ranges", Attribute::List(Attribute::String()).Computed()},
  };
}

// ---- Read

base::Error dataSourceStratovaSpaceRead(ResourceData& d, const Config& config) {
  // 1.
  const std::string name = d.GetString("name");
  const framework::RefreshResult refreshed = SpaceStateRefreshFunc(*config.Api, name)();
  if (refreshed.error) return refreshed.error;
  const auto& found = std::any_cast<const spaceWithRanges&>(refreshed.object);

  // 2.
  d.SetId(name);
  (void)d.SetAll({{"state", found.Space.State}, {"shield", found.Space.Shield}});

  // 3. The resource's read, which looks the space up a second time by the ID.
  return resourceStratovaSpaceRead(d, config);
}

}  // namespace

framework::DataSource dataSourceStratovaSpace() {
  return makeDataSource({
      .schema = spaceDataSourceSchema(),
      .read = dataSourceStratovaSpaceRead,
  });
}

}  // namespace stratova
