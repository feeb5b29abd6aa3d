// Which sources may reach the apps of a space. The resource owns no object of
// its own: each write replaces the space's current ruleset, and the resource
// ID follows whichever ruleset the platform reports as current.
#include "stratova/resource_stratova_space_inbound_ruleset.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "framework/resource_data.h"
#include "framework/schema.h"
#include "framework/validators.h"
#include "stratova/config.h"
#include "stratova/helper.h"
#include "stratova/resource_declaration.h"

namespace stratova {
namespace {

using framework::Attribute;
using framework::Record;
using framework::ResourceData;
using framework::Schema;
using framework::Value;

// ---- Schema

Schema ruleSchema() {
  return Schema{
      {"action", Attribute::String().Required().Description(
                     "What the rule does with traffic from its source, in the platform's words, "
                     "such as allow.")},
      {"source", Attribute::String()
                     .Required()
                     .WithValidation(framework::CIDRNetwork(0, 32))
                     .Description("The source network the rule applies to, as an IPv4 CIDR with no "
                                  "host bits set, such as 203.0.113.0/24.")},
  };
}

Schema inboundRulesetSchema() {
  return Schema{
      {"space", Attribute::String().Required().ForcesReplacement().Description(
                    "The name or identifier of the space. Changing it replaces the "
                    "ruleset.")},
      {"rule", Attribute::SetOf(ruleSchema())
                   .Required()
                   .MinItems(1)
                   .Description("The rules of the ruleset (at least one); a change replaces the "
                                "ruleset's rules in place.")},
  };
}

// ---- Shared steps

// The `rule` set, in its order, as the request's rules.
std::vector<apiclient::InboundRule> getRulesetFromSchema(const ResourceData& d) {
  std::vector<apiclient::InboundRule> rules;
  for (const Value& rule : d.Get("rule").Elements()) {
    rules.push_back(
        {.Action = rule.GetAttr("action").AsString(), .Source = rule.GetAttr("source").AsString()});
  }
  return rules;
}

// `what` is a verb in its -ing form: "resetting" and my-space give "Error resetting inbound
// ruleset for space (my-space): ", followed by the cause's message.
base::Error rulesetError(const char* what, const std::string& space, const base::Error& cause) {
  return base::Error::Wrap(
      fmt::format("Error {} inbound ruleset for space ({}): {}", what, space, cause.message()),
      cause);
}

base::Error resourceStratovaSpaceInboundRulesetRead(ResourceData& d, const Config& config);

// ---- Create and update

base::Error resourceStratovaSpaceInboundRulesetSet(ResourceData& d, const Config& config) {
  const std::string space = d.GetString("space");
  const apiclient::InboundRulesetCreateOpts opts{.Rules = getRulesetFromSchema(d)};
  // Create and update share this call, since a write carries the full rule list and needs no
  // comparison with the earlier one. With rules A and B in force and B and C configured, B and C
  // are sent and A is gone.
  if (auto written = config.Api->InboundRulesetCreate(space, opts); !written.ok()) {
    return rulesetError("creating", space, written.error());
  }
  // The read sets the resource ID; the write's result is checked for failure and otherwise unused.
  return resourceStratovaSpaceInboundRulesetRead(d, config);
}

// ---- Read

base::Error resourceStratovaSpaceInboundRulesetRead(ResourceData& d, const Config& config) {
  const std::string space = d.GetString("space");
  auto ruleset = config.Api->InboundRulesetCurrent(space);
  // The same text as the write's; the state stays as it was.
  if (!ruleset.ok()) return rulesetError("creating", space, ruleset.error());

  std::vector<Record> rules;
  for (const apiclient::InboundRule& rule : ruleset->Rules) {
    rules.push_back(
        {{"source", Value::String(rule.Source)}, {"action", Value::String(rule.Action)}});
  }
  d.SetId(ruleset->ID);
  return d.SetAll({{"rule", std::move(rules)}, {"space", nameUnlessHeldID(space, ruleset->Space)}});
}

// ---- Delete

base::Error resourceStratovaSpaceInboundRulesetDelete(ResourceData& d, const Config& config) {
  const std::string space = d.GetString("space");
  const apiclient::InboundRulesetCreateOpts open{
      .Rules = {{.Action = "allow", .Source = "0.0.0.0/0"}}};
  if (auto reset = config.Api->InboundRulesetCreate(space, open); !reset.ok()) {
    return rulesetError("resetting", space, reset.error());
  }
  d.SetId("");
  return {};
}

}  // namespace

// There is no importer: the read needs `space`, which a ruleset ID alone would not give it.
framework::Resource resourceStratovaSpaceInboundRuleset() {
  return makeResource({
      .schema = inboundRulesetSchema(),
      .create = resourceStratovaSpaceInboundRulesetSet,
      .read = resourceStratovaSpaceInboundRulesetRead,
      .update = resourceStratovaSpaceInboundRulesetSet,
      .del = resourceStratovaSpaceInboundRulesetDelete,
      .description =
          "Replaces the whole inbound ruleset of a private space (which sources may reach its "
          "apps); deleting the resource resets it to one rule that allows every source.",
      .import_note = "It cannot be imported.",
  });
}

}  // namespace stratova
