/*
 * Builds the provider definition: a configuration schema, a configure function, and the resource
 * and data-source types by name. Two constant tables pair each type name with the function that
 * constructs its definition, and Provider() walks both on every call, so each call yields a fresh
 * definition. The dependencies take two paths: their environment feeds the schema's defaults, and
 * a copy of the whole struct reaches providerConfigure when configure is called. Adding a type
 * here takes its header and one table row.
 */
#include "stratova/provider.h"

#include "framework/provider_definition.h"
#include "framework/validators.h"
#include "stratova/config.h"
#include "stratova/data_source_stratova_addon.h"
#include "stratova/data_source_stratova_app.h"
#include "stratova/data_source_stratova_space.h"
#include "stratova/data_source_stratova_space_peering_info.h"
#include "stratova/data_source_stratova_team.h"
#include "stratova/resource_stratova_account_feature.h"
#include "stratova/resource_stratova_addon.h"
#include "stratova/resource_stratova_addon_attachment.h"
#include "stratova/resource_stratova_app.h"
#include "stratova/resource_stratova_app_config_association.h"
#include "stratova/resource_stratova_app_feature.h"
#include "stratova/resource_stratova_app_release.h"
#include "stratova/resource_stratova_app_webhook.h"
#include "stratova/resource_stratova_build.h"
#include "stratova/resource_stratova_cert.h"
#include "stratova/resource_stratova_config.h"
#include "stratova/resource_stratova_domain.h"
#include "stratova/resource_stratova_drain.h"
#include "stratova/resource_stratova_formation.h"
#include "stratova/resource_stratova_pipeline.h"
#include "stratova/resource_stratova_pipeline_coupling.h"
#include "stratova/resource_stratova_slug.h"
#include "stratova/resource_stratova_space.h"
#include "stratova/resource_stratova_space_app_access.h"
#include "stratova/resource_stratova_space_inbound_ruleset.h"
#include "stratova/resource_stratova_space_peering_connection_accepter.h"
#include "stratova/resource_stratova_space_vpn_connection.h"
#include "stratova/resource_stratova_team_collaborator.h"
#include "stratova/resource_stratova_team_member.h"

namespace stratova {
namespace {

using framework::Attribute;
using framework::Schema;
using framework::Value;

// One row of the resource table. `make` is a plain function pointer, so the table itself builds
// nothing; the definition is made when Provider() calls it.
struct ResourceEntry {
  const char* name;
  framework::Resource (*make)();
};

struct DataSourceEntry {
  const char* name;
  framework::DataSource (*make)();
};

// The registry, in registration order. Each type's file exposes the constructor.
const ResourceEntry kResources[] = {
    {"stratova_account_feature", resourceStratovaAccountFeature},
    {"stratova_addon", resourceStratovaAddon},
    {"stratova_addon_attachment", resourceStratovaAddonAttachment},
    {"stratova_app", resourceStratovaApp},
    {"stratova_app_config_association", resourceStratovaAppConfigAssociation},
    {"stratova_app_feature", resourceStratovaAppFeature},
    {"stratova_app_release", resourceStratovaAppRelease},
    {"stratova_app_webhook", resourceStratovaAppWebhook},
    {"stratova_build", resourceStratovaBuild},
    {"stratova_cert", resourceStratovaCert},
    {"stratova_config", resourceStratovaConfig},
    {"stratova_domain", resourceStratovaDomain},
    {"stratova_drain", resourceStratovaDrain},
    {"stratova_formation", resourceStratovaFormation},
    {"stratova_pipeline", resourceStratovaPipeline},
    {"stratova_pipeline_coupling", resourceStratovaPipelineCoupling},
    {"stratova_slug", resourceStratovaSlug},
    {"stratova_space", resourceStratovaSpace},
    {"stratova_space_inbound_ruleset", resourceStratovaSpaceInboundRuleset},
    {"stratova_space_app_access", resourceStratovaSpaceAppAccess},
    {"stratova_space_peering_connection_accepter", resourceStratovaSpacePeeringConnectionAccepter},
    {"stratova_space_vpn_connection", resourceStratovaSpaceVPNConnection},
    {"stratova_team_collaborator", resourceStratovaTeamCollaborator},
    {"stratova_team_member", resourceStratovaTeamMember},
};
// stratova_addon, stratova_app and stratova_space are also names of resources. They do not clash,
// because Provider() adds these rows to data_sources and the others to resources.
const DataSourceEntry kDataSources[] = {
    {"stratova_addon", dataSourceStratovaAddon},
    {"stratova_app", dataSourceStratovaApp},
    {"stratova_space", dataSourceStratovaSpace},
    {"stratova_space_peering_info", dataSourceStratovaSpacePeeringInfo},
    {"stratova_team", dataSourceStratovaTeam},
};

// Every top-level attribute is optional, so the schema itself demands nothing from the user; what
// is left out comes from the environment, from the URL fallback, or stays unset.
Schema ProviderSchema(const Environment& env) {
  // Adapts Environment::Get, which is called with a C string, to the framework's lookup type. It
  // captures `env` by reference, so the environment must stay alive as long as any copy of the
  // lookup may still be called.
  const framework::EnvLookup lookup = [&env](const std::string& name) {
    return env.Get(name.c_str());
  };
  // Shared by the three delay attributes so that their default and bound cannot drift apart: unset
  // gives 5, 0 is accepted and -1 is rejected.
  const auto delay = [](std::string description) {
    return Attribute::Int()
        .Optional()
        .WithDefault(Value::Int(5))
        .WithValidation(framework::IntAtLeast(0))
        .Description(std::move(description));
  };
  // `url` is the only attribute that passes a fallback to WithDefaultFromEnv; `email`, `api_key`
  // and `headers` pass none. The defaults of 5 sit on the attributes nested in `delays` and not on
  // the list itself, so they belong to a block that is present.
  return Schema{
      {"email",
       Attribute::String()
           .Optional()
           .WithDefaultFromEnv("STRATOVA_EMAIL", lookup)
           .Description("The account's e-mail address, the user name of the API's "
                        "authentication; from STRATOVA_EMAIL or a netrc file when unset.")},
      // Marked sensitive so that the host never shows the key; the value itself is unchanged.
      {"api_key", Attribute::String()
                      .Optional()
                      .Sensitive()
                      .WithDefaultFromEnv("STRATOVA_API_KEY", lookup)
                      .Description("The account's API key, the password of the API's "
                                   "authentication; from STRATOVA_API_KEY or a netrc file when "
                                   "unset, and never logged.")},
      {"headers", Attribute::String()
                      .Optional()
                      .WithDefaultFromEnv("STRATOVA_HEADERS", lookup)
                      .Description("Extra HTTP headers sent with every API request, as a JSON "
                                   "object of header names and string values; from "
                                   "STRATOVA_HEADERS when unset.")},
      {"url", Attribute::String()
                  .Optional()
                  .WithDefaultFromEnv("STRATOVA_API_URL", lookup, Value::String(kDefaultAPIURL))
                  .Description("The base URL of the platform API; from STRATOVA_API_URL when "
                               "unset, else the public endpoint.")},
      {"delays",
       Attribute::ListOf(Schema{
                             {"post_app_create_delay",
                              delay("Seconds to wait after an app is created, before resources "
                                    "that use it (default 5, at least 0).")},
                             {"post_space_create_delay",
                              delay("Seconds to wait after a private space is allocated, before "
                                    "resources that use it (default 5, at least 0).")},
                             {"post_domain_create_delay",
                              delay("Seconds to wait after a custom domain is created, before "
                                    "resources that use it (default 5, at least 0).")},
                         })
           .Optional()
           .MaxItems(1)
           .Description("Pauses after creates that the platform needs time to settle (at most "
                        "one block).")},
  };
}

}  // namespace

// Delegates to the overload below, so both forms share one construction path and differ only in
// their dependencies.
std::shared_ptr<const framework::Provider> Provider() { return Provider(ProcessDependencies()); }

std::shared_ptr<const framework::Provider> Provider(const Dependencies& deps) {
  auto provider = std::make_shared<framework::Provider>();
  provider->schema = ProviderSchema(deps.environment);
  // Captures `deps` by value because the function is called after this one has returned. The copy
  // does not extend the life of objects that the struct merely refers to.
  provider->configure = [deps](framework::ResourceData& data) {
    return providerConfigure(data, deps);
  };
  // Calls each constructor now and files the result under its name. The order follows the table,
  // so moving a row changes the registration order.
  for (const ResourceEntry& entry : kResources) provider->resources.Add(entry.name, entry.make());
  for (const DataSourceEntry& entry : kDataSources) {
    provider->data_sources.Add(entry.name, entry.make());
  }
  // The result converts to a pointer to const here, so callers can share the finished definition
  // but not alter it through that pointer.
  return provider;
}

}  // namespace stratova
