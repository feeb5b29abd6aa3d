// The Stratova platform API client: `Service` turns one typed call (AppInfo,
// ConfigVarUpdate, ...) into one HTTPS request with a JSON body, sends it
// through its RoundTripper (in production the authenticating Transport over
// the retrying transport) and decodes the JSON answer into the call's record.
// The records and request options of each area (apps, releases, teams, ...)
// are declared in stratova_<area>.h, included here, and its calls are defined
// in stratova_<area>.cpp.
//
// Errors as callers see them:
// - every failure from sending onwards (transport error, platform error answer,
//   rate-limit give-up) is wrapped as "<Method> <URL>: <cause>", for example
//   "Get https://api.example/apps/x: Couldn't find that app." (a password in
//   the URL masked: "https://user:xxxxx@..."), with the cause and its
//   apiclient::Error detail still reachable through base::Error::As;
// - failures before sending (a body that cannot be encoded, a URL that does
//   not parse) and the decoding of a successful answer are returned unwrapped.
//
// A Service is configured once (URL set before the first call) and is then
// read-only: safe for any number of concurrent calls.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apiclient/api_error.h"
#include "apiclient/http.h"
#include "apiclient/stratova_addons.h"
#include "apiclient/stratova_app_extras.h"
#include "apiclient/stratova_apps.h"
#include "apiclient/stratova_common.h"
#include "apiclient/stratova_delivery.h"
#include "apiclient/stratova_domains.h"
#include "apiclient/stratova_pipelines.h"
#include "apiclient/stratova_releases.h"
#include "apiclient/stratova_spaces.h"
#include "apiclient/stratova_teams.h"
#include "base/error.h"

namespace apiclient {

// "stratova/v5 (<os>; <arch>)": the client's name and major version, then the
// operating system and processor of the build target.
std::string DefaultUserAgent();

// Paging and ordering of a list call, sent as the Range header.
struct ListRange {
  std::string Field{};
  int Max = 0;  // 0: unset
  bool Descending = false;
  std::string FirstID{};  // empty: open
  std::string LastID{};   // empty: open

  // "<Field> <FirstID>..<LastID>; max=<Max>,order=desc" with the parts that
  // apply: "version ..; max=1,order=desc", "email ..".
  std::string HeaderValue() const;
  void SetHeader(Request& request) const;
};

// Query options of a request, encoded as form values.
using QueryOptions = std::vector<std::pair<std::string, std::string>>;

// The body of a request built by NewRequest.
class RequestPayload {
 public:
  // No body.
  RequestPayload() = default;
  // Text sent as it stands.
  static RequestPayload Text(std::string text);
  // A byte stream sent as it stands.
  static RequestPayload Stream(std::shared_ptr<const RequestBody> body);
  // An encoded JSON record; Content-Type becomes "application/json".
  static RequestPayload JSON(std::string encoded);

  const std::shared_ptr<const RequestBody>& body() const { return body_; }
  bool is_json() const { return json_; }

 private:
  std::shared_ptr<const RequestBody> body_;
  bool json_ = false;
};

// What Do makes of a successful answer's body.
class ResultTarget {
 public:
  // The body is dropped.
  ResultTarget() = default;
  // The body is copied unchanged into `*out` (not owned).
  static ResultTarget Bytes(std::string* out);
  // The body is handed to `decode`, whose error becomes the call's error.
  static ResultTarget Decoder(std::function<base::Error(std::string_view body)> decode);

  base::Error Accept(std::string_view body) const;

 private:
  std::string* bytes_ = nullptr;
  std::function<base::Error(std::string_view)> decode_;
};

// Formats a path template: each "%v" in turn is replaced by the next
// identifier, escaped as one path segment (PathEscape).
std::string FormatPath(std::string_view path_template, std::initializer_list<std::string_view> ids);

class Service {
 public:
  // `client` sends every request; it must be safe for concurrent use.
  explicit Service(std::shared_ptr<RoundTripper> client);

  // Base URL of the API; every path is appended to it as it stands.
  std::string URL{};

  // Builds one request: URL + path (+ "?" or "&" and the encoded query
  // options), Accept "application/json", User-Agent DefaultUserAgent(), and
  // the body with Content-Type "application/json" for a JSON payload.
  base::Result<Request> NewRequest(std::string_view method, std::string_view path,
                                   const RequestPayload& body = {},
                                   const QueryOptions* query = nullptr) const;

  // Builds the request, sets Range from `range`, sends it and hands a
  // successful answer's body to `result`.
  base::Error Do(const ResultTarget& result, std::string_view method, std::string_view path,
                 const RequestPayload& body = {}, const QueryOptions* query = nullptr,
                 const ListRange* range = nullptr) const;

  base::Error Get(const ResultTarget& result, std::string_view path,
                  const QueryOptions* query = nullptr, const ListRange* range = nullptr) const;
  base::Error Post(const ResultTarget& result, std::string_view path,
                   const RequestPayload& body) const;
  base::Error Patch(const ResultTarget& result, std::string_view path,
                    const RequestPayload& body) const;
  base::Error Put(const ResultTarget& result, std::string_view path,
                  const RequestPayload& body) const;
  base::Error Delete(const ResultTarget& result, std::string_view path) const;

  // ---- Platform calls, one group per area: the records of stratova_<area>.h,
  // the calls in stratova_<area>.cpp. Identifiers are names or IDs as the
  // platform accepts them.

  // -- Add-ons and add-on attachments (stratova_addons.h)
  base::Result<AddOn> AddOnCreate(std::string_view app_identity, const AddOnCreateOpts& opts) const;
  base::Result<AddOn> AddOnDelete(std::string_view app_identity,
                                  std::string_view addon_identity) const;
  base::Result<AddOn> AddOnInfo(std::string_view addon_identity) const;
  base::Result<AddOn> AddOnInfoByApp(std::string_view app_identity,
                                     std::string_view addon_identity) const;
  base::Result<AddOn> AddOnUpdate(std::string_view app_identity, std::string_view addon_identity,
                                  const AddOnUpdateOpts& opts) const;
  base::Result<AddOnAttachment> AddOnAttachmentCreate(const AddOnAttachmentCreateOpts& opts) const;
  base::Result<AddOnAttachment> AddOnAttachmentDelete(std::string_view attachment_identity) const;
  base::Result<AddOnAttachment> AddOnAttachmentInfo(std::string_view attachment_identity) const;

  // -- Apps, team apps and ACM (stratova_apps.h)
  base::Result<App> AppCreate(const AppCreateOpts& opts) const;
  base::Result<App> AppDelete(std::string_view app_identity) const;
  base::Result<App> AppDisableACM(std::string_view app_identity) const;
  base::Result<App> AppEnableACM(std::string_view app_identity) const;
  base::Result<App> AppInfo(std::string_view app_identity) const;
  base::Result<App> AppUpdate(std::string_view app_identity, const AppUpdateOpts& opts) const;
  base::Result<TeamApp> TeamAppCreate(const TeamAppCreateOpts& opts) const;
  base::Result<TeamApp> TeamAppInfo(std::string_view app_identity) const;

  // -- Code delivery: source upload slots, builds and slugs (stratova_delivery.h)
  base::Result<Source> SourceCreate() const;
  base::Result<Build> BuildCreate(std::string_view app_identity, const BuildCreateOpts& opts) const;
  base::Result<Build> BuildInfo(std::string_view app_identity,
                                std::string_view build_identity) const;
  base::Result<Slug> SlugCreate(std::string_view app_identity, const SlugCreateOpts& opts) const;
  base::Result<Slug> SlugInfo(std::string_view app_identity, std::string_view slug_identity) const;

  // -- Config vars, buildpack installations and releases (stratova_releases.h)
  base::Result<std::vector<BuildpackInstallation>> BuildpackInstallationList(
      std::string_view app_identity, const ListRange* range = nullptr) const;
  base::Result<std::vector<BuildpackInstallation>> BuildpackInstallationUpdate(
      std::string_view app_identity, const BuildpackInstallationUpdateOpts& opts) const;
  base::Result<ConfigVars> ConfigVarInfoForApp(std::string_view app_identity) const;
  // The same, each variable handed to `into` as the answer is read.
  base::Error ConfigVarInfoForApp(std::string_view app_identity, ConfigVarSink& into) const;
  base::Result<ConfigVars> ConfigVarUpdate(std::string_view app_identity,
                                           const ConfigVars& update) const;
  // As ConfigVarUpdate, for callers that use nothing of the answer (the whole
  // map again): it is only checked, as ConfigVarUpdate decodes it.
  // The update is given up once its body is written, before it is sent.
  base::Error ConfigVarUpdateAnswerUnused(std::string_view app_identity,
                                          ConfigVarChanges update) const;
  base::Result<Release> ReleaseCreate(std::string_view app_identity,
                                      const ReleaseCreateOpts& opts) const;
  base::Result<Release> ReleaseInfo(std::string_view app_identity,
                                    std::string_view release_identity) const;
  base::Result<std::vector<Release>> ReleaseList(std::string_view app_identity,
                                                 const ListRange* range = nullptr) const;

  // -- Custom domains, SSL endpoints and log drains (stratova_domains.h)
  base::Result<Domain> DomainCreate(std::string_view app_identity,
                                    const DomainCreateOpts& opts) const;
  base::Result<Domain> DomainDelete(std::string_view app_identity,
                                    std::string_view domain_identity) const;
  base::Result<Domain> DomainInfo(std::string_view app_identity,
                                  std::string_view domain_identity) const;
  base::Result<SSLEndpoint> SSLEndpointCreate(std::string_view app_identity,
                                              const SSLEndpointCreateOpts& opts) const;
  base::Result<SSLEndpoint> SSLEndpointDelete(std::string_view app_identity,
                                              std::string_view endpoint_identity) const;
  base::Result<SSLEndpoint> SSLEndpointInfo(std::string_view app_identity,
                                            std::string_view endpoint_identity) const;
  base::Result<SSLEndpoint> SSLEndpointUpdate(std::string_view app_identity,
                                              std::string_view endpoint_identity,
                                              const SSLEndpointUpdateOpts& opts) const;
  base::Result<LogDrain> LogDrainCreate(std::string_view app_identity,
                                        const LogDrainCreateOpts& opts) const;
  base::Result<LogDrain> LogDrainDelete(std::string_view app_identity,
                                        std::string_view drain_identity) const;
  base::Result<LogDrain> LogDrainInfo(std::string_view app_identity,
                                      std::string_view drain_identity) const;

  // -- Private spaces: spaces, their NAT and inbound rulesets, member access,
  // peerings and VPN connections (stratova_spaces.h)
  base::Result<InboundRuleset> InboundRulesetCreate(std::string_view space_identity,
                                                    const InboundRulesetCreateOpts& opts) const;
  base::Result<InboundRuleset> InboundRulesetCurrent(std::string_view space_identity) const;
  base::Result<Peering> PeeringAccept(std::string_view space_identity,
                                      std::string_view peering_identity) const;
  base::Result<Peering> PeeringDestroy(std::string_view space_identity,
                                       std::string_view peering_identity) const;
  base::Result<Peering> PeeringInfo(std::string_view space_identity,
                                    std::string_view peering_identity) const;
  base::Result<apiclient::PeeringInfo> PeeringInfoInfo(std::string_view space_identity) const;
  base::Result<SpaceAppAccess> SpaceAppAccessInfo(std::string_view space_identity,
                                                  std::string_view member_email) const;
  base::Result<SpaceAppAccess> SpaceAppAccessUpdate(std::string_view space_identity,
                                                    std::string_view member_email,
                                                    const SpaceAppAccessUpdateOpts& opts) const;
  base::Result<Space> SpaceCreate(const SpaceCreateOpts& opts) const;
  base::Result<Space> SpaceDelete(std::string_view space_identity) const;
  base::Result<Space> SpaceInfo(std::string_view space_identity) const;
  base::Result<SpaceNAT> SpaceNATInfo(std::string_view space_identity) const;
  base::Result<Space> SpaceUpdate(std::string_view space_identity,
                                  const SpaceUpdateOpts& opts) const;
  base::Result<VPNConnection> VPNConnectionCreate(std::string_view space_identity,
                                                  const VPNConnectionCreateOpts& opts) const;
  base::Result<VPNConnection> VPNConnectionDestroy(std::string_view space_identity,
                                                   std::string_view vpn_identity) const;
  base::Result<VPNConnection> VPNConnectionInfo(std::string_view space_identity,
                                                std::string_view vpn_identity) const;

  // -- The account and teams (stratova_teams.h)
  // -- The account and its features, teams, team members and team app
  // collaborators (stratova_teams.h); pipelines and pipeline couplings
  // (stratova_pipelines.h)
  base::Result<Account> AccountInfo() const;
  base::Result<AccountFeature> AccountFeatureInfo(std::string_view feature_identity) const;
  base::Result<AccountFeature> AccountFeatureUpdate(std::string_view feature_identity,
                                                    const AccountFeatureUpdateOpts& opts) const;
  base::Result<Collaborator> CollaboratorInfo(std::string_view app_identity,
                                              std::string_view collaborator_identity) const;
  base::Result<Team> TeamInfo(std::string_view team_identity) const;
  base::Result<TeamAppCollaborator> TeamAppCollaboratorCreate(
      std::string_view app_identity, const TeamAppCollaboratorCreateOpts& opts) const;
  base::Result<TeamAppCollaborator> TeamAppCollaboratorDelete(
      std::string_view app_identity, std::string_view collaborator_identity) const;
  base::Result<TeamAppCollaborator> TeamAppCollaboratorInfo(
      std::string_view app_identity, std::string_view collaborator_identity) const;
  base::Result<TeamAppCollaborator> TeamAppCollaboratorUpdate(
      std::string_view app_identity, std::string_view collaborator_identity,
      const TeamAppCollaboratorUpdateOpts& opts) const;
  base::Result<TeamMember> TeamMemberCreateOrUpdate(std::string_view team_identity,
                                                    const TeamMemberCreateOrUpdateOpts& opts) const;
  base::Result<TeamMember> TeamMemberDelete(std::string_view team_identity,
                                            std::string_view member_identity) const;
  base::Result<std::vector<TeamMember>> TeamMemberList(std::string_view team_identity,
                                                       const ListRange* range = nullptr) const;
  base::Result<Pipeline> PipelineCreate(const PipelineCreateOpts& opts) const;
  base::Result<Pipeline> PipelineDelete(std::string_view pipeline_identity) const;
  base::Result<Pipeline> PipelineInfo(std::string_view pipeline_identity) const;
  base::Result<Pipeline> PipelineUpdate(std::string_view pipeline_identity,
                                        const PipelineUpdateOpts& opts) const;
  base::Result<PipelineCoupling> PipelineCouplingCreate(
      const PipelineCouplingCreateOpts& opts) const;
  base::Result<PipelineCoupling> PipelineCouplingDelete(std::string_view coupling_identity) const;
  base::Result<PipelineCoupling> PipelineCouplingInfo(std::string_view coupling_identity) const;

  // -- App features, app webhooks and formations (stratova_app_extras.h)
  base::Result<AppFeature> AppFeatureInfo(std::string_view app_identity,
                                          std::string_view feature_identity) const;
  base::Result<AppFeature> AppFeatureUpdate(std::string_view app_identity,
                                            std::string_view feature_identity,
                                            const AppFeatureUpdateOpts& opts) const;
  base::Result<AppWebhook> AppWebhookCreate(std::string_view app_identity,
                                            const AppWebhookCreateOpts& opts) const;
  base::Result<AppWebhook> AppWebhookDelete(std::string_view app_identity,
                                            std::string_view webhook_identity) const;
  base::Result<AppWebhook> AppWebhookInfo(std::string_view app_identity,
                                          std::string_view webhook_identity) const;
  base::Result<AppWebhook> AppWebhookUpdate(std::string_view app_identity,
                                            std::string_view webhook_identity,
                                            const AppWebhookUpdateOpts& opts) const;
  base::Result<Formation> FormationInfo(std::string_view app_identity,
                                        std::string_view formation_identity) const;
  base::Result<Formation> FormationUpdate(std::string_view app_identity,
                                          std::string_view formation_identity,
                                          const FormationUpdateOpts& opts) const;

 private:
  std::shared_ptr<RoundTripper> client_;
};

}  // namespace apiclient
