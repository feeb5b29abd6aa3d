// The private space resource. The resource ID is the platform's identifier of
// the space (or the name it was imported by, until a rename); every call
// addresses the space by it. Creating is asynchronous: the space is
// "allocating" until the platform has built it, and create waits for
// "allocated".
#include "stratova/resource_stratova_space.h"

#include <fmt/format.h>

#include <any>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/log.h"
#include "framework/resource_data.h"
#include "framework/schema.h"
#include "framework/waiter.h"
#include "stratova/config.h"
#include "stratova/helper.h"
#include "stratova/resource_declaration.h"
#include "stratova/space_steps.h"

namespace stratova {
namespace {

using namespace std::chrono_literals;
using framework::Attribute;
using framework::ResourceData;
using framework::Schema;
using framework::Value;

constexpr char kTrustedIPRangesDeprecation[] =
    "This attribute is deprecated in favor of stratova_space_inbound_ruleset. Using both at the "
    "same time will likely cause unexpected behavior.";

// ---- Schema

Schema spaceSchema() {
  return Schema{
      {"name", Attribute::String().Required().Description(
                   "The space's name; a change renames it in place.")},
      {"organization",
       Attribute::String().Required().ForcesReplacement().Description(
           "The name of the team that owns the space. Changing it replaces the space.")},
      {"cidr", Attribute::String()
                   .Optional()
                   .WithDefault(Value::String("10.0.0.0/16"))
                   .ForcesReplacement()
                   .Description("The address block of the space's network, as a CIDR such as "
                                "10.0.0.0/16 (the default). Changing it replaces the space.")},
      {"data_cidr",
       Attribute::String()
           .Optional()
           .WithDefault(Value::String("10.1.0.0/16"))
           .ForcesReplacement()
           .Description("The address block of the space's data services, as a CIDR such as "
                        "10.1.0.0/16 (the default). Changing it replaces the space.")},
      // Computed as well: a space created without a region is placed by the
      // platform, and its region, read back into state, must not plan a
      // replacement against the empty configuration at every later run.
      {"region", Attribute::String().Optional().Computed().ForcesReplacement().Description(
                     "The region the space is in; the platform chooses one when unset. Changing it "
                     "replaces the space.")},
      {"shield", Attribute::Bool()
                     .Optional()
                     .WithDefault(Value::Bool(false))
                     .ForcesReplacement()
                     .Description("Whether the space is a shield space (default false). Changing "
                                  "it replaces the space.")},
      {"outbound_ips", Attribute::List(Attribute::String())
                           .Computed()
                           .Description("The public addresses the space's traffic leaves from.")},
      {"trusted_ip_ranges",
       Attribute::Set(Attribute::String())
           .Optional()
           .Computed()
           .MinItems(0)
           .Deprecated(kTrustedIPRangesDeprecation)
           .Description("The source networks allowed to reach the space's apps, as CIDRs; "
                        "deprecated in favour of stratova_space_inbound_ruleset.")},
  };
}

// ---- Shared steps

// Replaces the space's whole inbound ruleset with one allow rule per range.
base::Error writeTrustedIPRanges(const std::string& space, const std::vector<std::string>& ranges,
                                 const Config& config) {
  apiclient::InboundRulesetCreateOpts opts;
  for (const std::string& range : ranges)
    opts.Rules.push_back({.Action = "allow", .Source = range});
  if (auto written = config.Api->InboundRulesetCreate(space, opts); !written.ok()) {
    return base::Error::Wrap(fmt::format("Error creating Trusted IP Ranges for Space ({}): {}",
                                         space, written.error().message()),
                             written.error());
  }
  return {};
}

// ---- Create

base::Error resourceStratovaSpaceCreate(ResourceData& d, const Config& config) {
  // 1. Region only when set; shield, cidr and data_cidr always (their
  // defaults apply when not configured).
  apiclient::SpaceCreateOpts opts;
  opts.Name = d.GetString("name");
  opts.Team = d.GetString("organization");
  if (auto [region, ok] = d.GetOk("region"); ok) opts.Region = region.AsString();
  opts.Shield = d.GetBool("shield");
  if (*opts.Shield) base::Log("[DEBUG] Creating a shield space");
  opts.CIDR = d.GetString("cidr");
  opts.DataCIDR = d.GetString("data_cidr");

  // 2. Nothing is recorded when the create fails.
  auto space = config.Api->SpaceCreate(opts);
  if (!space.ok()) return space.error();

  // 3. From here on the space is recorded, also when a later step fails.
  d.SetId(space->ID);
  base::Logf("[INFO] Space ID: {}", d.Id());
  base::Logf("[DEBUG] Waiting for Space ({}) to be allocated", d.Id());

  const framework::StateChangeConf allocated{
      .refresh = SpaceStateRefreshFunc(*config.Api, d.Id()),
      .pending = {"allocating"},
      .target = {"allocated"},
      .timeout = 20min,
  };
  auto waited = framework::WaitForState(allocated, config.clock());
  if (!waited.ok()) {
    return base::Error::Wrap(fmt::format("Error waiting for Space ({}) to become available: {}",
                                         d.Id(), waited.error().message()),
                             waited.error());
  }

  // 5. A configured set replaces the platform's ruleset; left unset, the
  // platform's own ruleset stays and is read back. A configured empty set is
  // written too (without rules, as an update writes it): skipped, the space
  // would keep the platform's open ruleset while the plan promised none.
  if (d.HasChange("trusted_ip_ranges")) {
    const std::vector<std::string> list = d.GetStringList("trusted_ip_ranges");
    if (auto err = writeTrustedIPRanges(d.Id(), list, config)) {
      // The recorded space must not claim ranges the platform never got, or
      // the next run would not write them again.
      d.SetAllOrWarn({{"trusted_ip_ranges", std::vector<std::string>{}}});
      return err;
    }
    base::Logf("[DEBUG] Set Trusted IP Ranges to {} for Space {}", base::FormatList(list), d.Id());
  }

  // 6. Whether or not step 5 ran.
  sleepPostCreateDelay(config, config.PostSpaceCreateDelay);

  // The wait's last poll is the space as it is now, but for a ruleset just
  // written: the read asks again only for that.
  keepSpaceAnswers(d, std::any_cast<const spaceWithRanges&>(*waited),
                   /*ruleset_changed=*/d.HasChange("trusted_ip_ranges"));
  return resourceStratovaSpaceRead(d, config);
}

// ---- Update

base::Error resourceStratovaSpaceUpdate(ResourceData& d, const Config& config) {
  // 1. Rename. An ID that is the old name (an import by name) would name no
  // space afterwards: from here on the space is known by its identifier,
  // which names it whatever it is called.
  if (d.HasChange("name")) {
    apiclient::SpaceUpdateOpts opts{.Name = d.GetString("name")};
    auto renamed = config.Api->SpaceUpdate(d.Id(), opts);
    if (!renamed.ok()) return renamed.error();
    if (!renamed->ID.empty()) d.SetId(renamed->ID);
  }
  // 2. The ruleset; an empty set sends a body without "rules".
  if (d.HasChange("trusted_ip_ranges")) {
    const Value ranges = d.Get("trusted_ip_ranges");
    if (auto err = writeTrustedIPRanges(d.Id(), ranges.AsStringList(), config)) return err;
    d.SetAllOrWarn({{"trusted_ip_ranges", ranges}});
  }
  // 3. No read-back.
  return {};
}

// ---- Delete

base::Error resourceStratovaSpaceDelete(ResourceData& d, const Config& config) {
  base::Logf("[INFO] Deleting space: {}", d.Id());
  if (auto deleted = config.Api->SpaceDelete(d.Id()); !deleted.ok()) return deleted.error();
  d.SetId("");
  return {};
}

}  // namespace

framework::Resource resourceStratovaSpace() {
  return makeResource({
      .schema = spaceSchema(),
      .create = resourceStratovaSpaceCreate,
      .read = resourceStratovaSpaceRead,
      .update = resourceStratovaSpaceUpdate,
      .del = resourceStratovaSpaceDelete,
      .importer = importPassThrough(),
      .description = "A private space: an isolated network of a team in which its apps run; the "
                     "create waits until the space is allocated, and it can be renamed in place.",
      .import_note = "The import ID is the space's name or identifier; a space imported by name "
                     "is known by its identifier from its first rename on.",
  });
}

}  // namespace stratova
