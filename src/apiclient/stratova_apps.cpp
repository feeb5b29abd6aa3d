// Apps, team apps and ACM.
#include "apiclient/call.h"

namespace apiclient {

using json_codec::json;
using json_codec::Read;
using json_codec::Write;

// App and TeamApp both hold an AppSpace, so this one overload fills the nested object for both,
// and both pass the "App.space" label to Read.
void Decode(const json& j, AppSpace& r) {
  Read(j, "App.space", "id", r.ID);
  Read(j, "App.space", "name", r.Name);
  Read(j, "App.space", "shield", r.Shield);
}

// Each Read ties a JSON member name to a field by hand, so the compiler does not notice a
// misspelled key. All six calls below that return an App decode through this function, the delete
// and ACM calls included. InternalRouting, Organization and Space are optional fields and can stay
// without a value.
void Decode(const json& j, App& r) {
  constexpr char kRecord[] = "App";
  Read(j, kRecord, "acm", r.Acm);
  Read(j, kRecord, "build_stack", r.BuildStack);
  Read(j, kRecord, "created_at", r.CreatedAt);
  Read(j, kRecord, "git_url", r.GitURL);
  Read(j, kRecord, "id", r.ID);
  Read(j, kRecord, "internal_routing", r.InternalRouting);
  Read(j, kRecord, "maintenance", r.Maintenance);
  Read(j, kRecord, "name", r.Name);
  Read(j, kRecord, "organization", r.Organization);
  Read(j, kRecord, "region", r.Region);
  Read(j, kRecord, "space", r.Space);
  Read(j, kRecord, "updated_at", r.UpdatedAt);
  Read(j, kRecord, "web_url", r.WebURL);
}

// Not a superset of App: it adds locked and team but has no creation or update time, maintenance
// flag or organization. Code that needs those has to ask for an App.
void Decode(const json& j, TeamApp& r) {
  constexpr char kRecord[] = "TeamApp";
  Read(j, kRecord, "acm", r.Acm);
  Read(j, kRecord, "build_stack", r.BuildStack);
  Read(j, kRecord, "git_url", r.GitURL);
  Read(j, kRecord, "id", r.ID);
  Read(j, kRecord, "internal_routing", r.InternalRouting);
  Read(j, kRecord, "locked", r.Locked);
  Read(j, kRecord, "name", r.Name);
  Read(j, kRecord, "region", r.Region);
  Read(j, kRecord, "space", r.Space);
  Read(j, kRecord, "team", r.Team);
  Read(j, kRecord, "web_url", r.WebURL);
}

void Encode(json& j, const AppCreateOpts& o) {
  Write(j, "name", o.Name);
  Write(j, "region", o.Region);
  Write(j, "stack", o.Stack);
}

// The stack goes out as "build_stack" here but as "stack" in both create requests, so the keys
// cannot be shared between the encoders.
void Encode(json& j, const AppUpdateOpts& o) {
  Write(j, "build_stack", o.BuildStack);
  Write(j, "maintenance", o.Maintenance);
  Write(j, "name", o.Name);
}

// The flags are optional<bool>, which keeps an explicit false apart from a flag that was not set.
void Encode(json& j, const TeamAppCreateOpts& o) {
  Write(j, "internal_routing", o.InternalRouting);
  Write(j, "locked", o.Locked);
  Write(j, "name", o.Name);
  Write(j, "personal", o.Personal);
  Write(j, "region", o.Region);
  Write(j, "space", o.Space);
  Write(j, "stack", o.Stack);
  Write(j, "team", o.Team);
}

base::Result<App> Service::AppCreate(const AppCreateOpts& opts) const {
  return detail::CallWith<App>(*this, "POST", "/apps", opts);
}

// The DELETE answer is decoded as an App too, so the caller gets a record back rather than a bare
// success.
base::Result<App> Service::AppDelete(std::string_view app_identity) const {
  return detail::Call<App>(*this, "DELETE", FormatPath("/apps/%v", {app_identity}));
}

// Uses the same path as AppEnableACM; the HTTP method alone decides between off (DELETE) and on
// (POST). Neither request carries options.
base::Result<App> Service::AppDisableACM(std::string_view app_identity) const {
  return detail::Call<App>(*this, "DELETE", FormatPath("/apps/%v/acm", {app_identity}));
}

base::Result<App> Service::AppEnableACM(std::string_view app_identity) const {
  return detail::Call<App>(*this, "POST", FormatPath("/apps/%v/acm", {app_identity}));
}

base::Result<App> Service::AppInfo(std::string_view app_identity) const {
  return detail::Call<App>(*this, "GET", FormatPath("/apps/%v", {app_identity}));
}

base::Result<App> Service::AppUpdate(std::string_view app_identity,
                                     const AppUpdateOpts& opts) const {
  return detail::CallWith<App>(*this, "PATCH", FormatPath("/apps/%v", {app_identity}), opts);
}

// The path names no team: the team travels in the body as opts.Team.
base::Result<TeamApp> Service::TeamAppCreate(const TeamAppCreateOpts& opts) const {
  return detail::CallWith<TeamApp>(*this, "POST", "/teams/apps", opts);
}

base::Result<TeamApp> Service::TeamAppInfo(std::string_view app_identity) const {
  return detail::Call<TeamApp>(*this, "GET", FormatPath("/teams/apps/%v", {app_identity}));
}

}  // namespace apiclient
