// The Stratova platform API client: `Service` turns one typed call (AppInfo,
// ConfigVarUpdate, ...) into one HTTPS request with a JSON body, sends it
// through its RoundTripper (in production the authenticating Transport over
// the retrying transport) and decodes the JSON answer into the call's record.
//
// Errors as callers see them:
// - every failure from sending onwards (transport error, platform error answer,
//   rate-limit give-up) is wrapped as "<Method> <URL>: <cause>", for example
//   "Get https://api.example/apps/x: Couldn't find that app.", with the cause
//   and its apiclient::Error detail still reachable through base::Error::As;
// - failures before sending (a body that cannot be encoded, a URL that does
//   not parse) and the decoding of a successful answer are returned unwrapped.
//
// A Service is configured once (URL set before the first call) and is then
// read-only: safe for any number of concurrent calls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apiclient/api_error.h"
#include "apiclient/http.h"
#include "apiclient/stratova_spaces.h"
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

// ---- Records (JSON member names in comments where they differ in spelling).
// std::optional marks "left out when not set" in requests and "may be null"
// in answers.

struct IDName {
  std::string ID{};
  std::string Name{};
};

struct IDRef {
  std::string ID{};
};

struct AppSpace {
  std::string ID{};
  std::string Name{};
  bool Shield = false;
};

struct App {
  bool Acm = false;
  IDName BuildStack{};  // "build_stack"
  std::string CreatedAt{};
  std::string GitURL{};  // "git_url"
  std::string ID{};
  std::optional<bool> InternalRouting{};  // "internal_routing"
  bool Maintenance = false;
  std::string Name{};
  std::optional<IDName> Organization{};
  IDName Region{};
  std::optional<AppSpace> Space{};
  std::string UpdatedAt{};
  std::string WebURL{};  // "web_url"
};

struct AppCreateOpts {
  std::optional<std::string> Name{};
  std::optional<std::string> Region{};
  std::optional<std::string> Stack{};
};

struct AppUpdateOpts {
  std::optional<std::string> BuildStack{};  // "build_stack"
  std::optional<bool> Maintenance{};
  std::optional<std::string> Name{};
};

struct TeamApp {
  bool Acm = false;
  IDName BuildStack{};
  std::string GitURL{};
  std::string ID{};
  std::optional<bool> InternalRouting{};
  bool Locked = false;
  std::string Name{};
  IDName Region{};
  std::optional<AppSpace> Space{};
  std::optional<IDName> Team{};
  std::string WebURL{};
};

struct TeamAppCreateOpts {
  std::optional<bool> InternalRouting{};  // "internal_routing"
  std::optional<bool> Locked{};
  std::optional<std::string> Name{};
  std::optional<bool> Personal{};
  std::optional<std::string> Region{};
  std::optional<std::string> Space{};
  std::optional<std::string> Stack{};
  std::optional<std::string> Team{};
};

// Config vars as read (a null value is reported as unset) and as sent in an
// update (a null value removes the variable; names left out stay as they are).
using ConfigVars = std::map<std::string, std::optional<std::string>>;

struct BuildpackRef {
  std::string Name{};
  std::string URL{};
};

struct BuildpackInstallation {
  BuildpackRef Buildpack{};
  int64_t Ordinal = 0;
};

struct BuildpackInstallationUpdate {
  std::string Buildpack{};
};

struct BuildpackInstallationUpdateOpts {
  std::vector<BuildpackInstallationUpdate> Updates{};
};

struct ReleaseUser {
  std::string Email{};
  std::string ID{};
};

struct Release {
  std::vector<std::string> AddonPlanNames{};  // "addon_plan_names"
  IDName App{};
  std::string CreatedAt{};
  bool Current = false;
  std::string Description{};
  std::string ID{};
  std::optional<std::string> OutputStreamURL{};  // "output_stream_url"
  std::optional<IDRef> Slug{};
  std::string Status{};
  std::string UpdatedAt{};
  ReleaseUser User{};
  int64_t Version = 0;
};

struct ReleaseCreateOpts {
  std::optional<std::string> Description{};
  std::string Slug{};
};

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

  // ---- Platform calls. Identifiers are names or IDs as the platform accepts.

  base::Result<Account> AccountInfo() const;

  base::Result<App> AppCreate(const AppCreateOpts& opts) const;
  base::Result<App> AppDelete(std::string_view app_identity) const;
  base::Result<App> AppDisableACM(std::string_view app_identity) const;
  base::Result<App> AppEnableACM(std::string_view app_identity) const;
  base::Result<App> AppInfo(std::string_view app_identity) const;
  base::Result<App> AppUpdate(std::string_view app_identity, const AppUpdateOpts& opts) const;

  base::Result<std::vector<BuildpackInstallation>> BuildpackInstallationList(
      std::string_view app_identity, const ListRange* range = nullptr) const;
  base::Result<std::vector<BuildpackInstallation>> BuildpackInstallationUpdate(
      std::string_view app_identity, const BuildpackInstallationUpdateOpts& opts) const;

  base::Result<ConfigVars> ConfigVarInfoForApp(std::string_view app_identity) const;
  base::Result<ConfigVars> ConfigVarUpdate(std::string_view app_identity,
                                           const ConfigVars& update) const;

  base::Result<Release> ReleaseCreate(std::string_view app_identity,
                                      const ReleaseCreateOpts& opts) const;
  base::Result<Release> ReleaseInfo(std::string_view app_identity,
                                    std::string_view release_identity) const;
  base::Result<std::vector<Release>> ReleaseList(std::string_view app_identity,
                                                 const ListRange* range = nullptr) const;

  // ---- Private spaces (records in stratova_spaces.h).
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

  base::Result<TeamApp> TeamAppCreate(const TeamAppCreateOpts& opts) const;
  base::Result<TeamApp> TeamAppInfo(std::string_view app_identity) const;
  base::Result<Team> TeamInfo(std::string_view team_identity) const;

 private:
  std::shared_ptr<RoundTripper> client_;
};

}  // namespace apiclient
