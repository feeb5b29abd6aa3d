// Config vars, buildpack installations and releases.
#include "apiclient/call.h"
#include "apiclient/json_stream.h"

namespace apiclient {

using json_codec::json;
using json_codec::Read;
using json_codec::Write;

// Carries the config var, buildpack and release calls of Service and maps their records to and
// from JSON. Most calls build a path with FormatPath and hand it to detail::Call, or to
// detail::CallWith when an options struct has to go out as the body; the Encode overloads write
// that body and the Decode overloads fill the record given as template argument. Config vars take
// another route: the string map functions of json_codec handle their bodies, and Service::Do gets
// a ResultTarget that reads the answer text.
void Decode(const json& j, BuildpackRef& r) {
  Read(j, "BuildpackInstallation.buildpack", "name", r.Name);
  Read(j, "BuildpackInstallation.buildpack", "url", r.URL);
}

void Decode(const json& j, BuildpackInstallation& r) {
  Read(j, "BuildpackInstallation", "buildpack", r.Buildpack);
  Read(j, "BuildpackInstallation", "ordinal", r.Ordinal);
}

void Decode(const json& j, ReleaseUser& r) {
  Read(j, "Release.user", "email", r.Email);
  Read(j, "Release.user", "id", r.ID);
}

void Decode(const json& j, Release& r) {
  // The label names the record whose member is read. Nested records use a dotted form, as
  // "Release.user" does above.
  constexpr char kRecord[] = "Release";
  Read(j, kRecord, "addon_plan_names", r.AddonPlanNames);
  Read(j, kRecord, "app", r.App);
  Read(j, kRecord, "created_at", r.CreatedAt);
  Read(j, kRecord, "current", r.Current);
  Read(j, kRecord, "description", r.Description);
  Read(j, kRecord, "id", r.ID);
  Read(j, kRecord, "output_stream_url", r.OutputStreamURL);
  Read(j, kRecord, "slug", r.Slug);
  Read(j, kRecord, "status", r.Status);
  Read(j, kRecord, "updated_at", r.UpdatedAt);
  Read(j, kRecord, "user", r.User);
  Read(j, kRecord, "version", r.Version);
}

void Encode(json& j, const BuildpackInstallationUpdate& o) { Write(j, "buildpack", o.Buildpack); }

void Encode(json& j, const BuildpackInstallationUpdateOpts& o) { Write(j, "updates", o.Updates); }

// An unset description is left out, while the slug is a plain string and is written even when
// empty.
void Encode(json& j, const ReleaseCreateOpts& o) {
  Write(j, "description", o.Description);
  Write(j, "slug", o.Slug);
}

base::Result<std::vector<BuildpackInstallation>> Service::BuildpackInstallationList(
    std::string_view app_identity, const ListRange* range) const {
  // The empty braces fill the parameter between path and range, which has to be given before the
  // range can be passed.
  return detail::Call<std::vector<BuildpackInstallation>>(
      *this, "GET", FormatPath("/apps/%v/buildpack-installations", {app_identity}), {}, range);
}

// The strings are wrapped twice: one update with Buildpack "b" becomes
// {"updates":[{"buildpack":"b"}]}. The answer is a list of installations, so it decodes into a
// vector like the GET on the same path.
base::Result<std::vector<BuildpackInstallation>> Service::BuildpackInstallationUpdate(
    std::string_view app_identity, const BuildpackInstallationUpdateOpts& opts) const {
  return detail::CallWith<std::vector<BuildpackInstallation>>(
      *this, "PUT", FormatPath("/apps/%v/buildpack-installations", {app_identity}), opts);
}

namespace {

// Config var answers grow with the app: read as they are parsed.
ResultTarget IntoConfigVars(ConfigVars& out) {
  // The lambda holds a reference to `out`, so the map must outlive the returned target. Both users
  // declare it as a local before the request and return it afterwards.
  return ResultTarget::Decoder(
      [&out](std::string_view body) { return json_codec::DecodeStringMapBody(body, out); });
}

// `body` is the encoded update: every name is sent, a null value being the
// request to remove it.
base::Error SendConfigVarUpdate(const Service& service, std::string_view app_identity,
                                std::string body, const ResultTarget& answer) {
  // The body is taken by value and moved on, so a large update is not copied on its way into the
  // payload.
  return service.Do(answer, "PATCH", FormatPath("/apps/%v/config-vars", {app_identity}),
                    RequestPayload::JSON(std::move(body)));
}

}  // namespace

base::Result<ConfigVars> Service::ConfigVarInfoForApp(std::string_view app_identity) const {
  ConfigVars out;
  const std::string path = FormatPath("/apps/%v/config-vars", {app_identity});
  // An error is returned in place of the map, so a caller does not see a half-filled result.
  if (auto err = Do(IntoConfigVars(out), "GET", path)) return err;
  return out;
}

// Works like the overload above but hands the variables to the caller's sink, so no ConfigVars map
// is built here. The returned error reports only the outcome; on failure the caller must not take
// what the sink holds as complete.
base::Error Service::ConfigVarInfoForApp(std::string_view app_identity, ConfigVarSink& into) const {
  return Do(ResultTarget::Decoder([&into](std::string_view body) {
              return json_codec::DecodeStringMapBody(body, into);
            }),
            "GET", FormatPath("/apps/%v/config-vars", {app_identity}));
}

base::Result<ConfigVars> Service::ConfigVarUpdate(std::string_view app_identity,
                                                  const ConfigVars& update) const {
  ConfigVars out;
  auto encoded = json_codec::EncodeStringMapBody(update);
  // An update that cannot be encoded ends here, before a request is made.
  if (!encoded.ok()) return encoded.error();
  if (auto err =
          SendConfigVarUpdate(*this, app_identity, std::move(*encoded), IntoConfigVars(out))) {
    return err;
  }
  return out;
}

// Takes the changes by value so that it can free them before the request goes out, and returns
// just an error because the answer's variables are not kept.
base::Error Service::ConfigVarUpdateAnswerUnused(std::string_view app_identity,
                                                 ConfigVarChanges update) const {
  auto encoded = json_codec::EncodeStringMapBody(update);
  if (!encoded.ok()) return encoded.error();
  // Swapping with an empty temporary gives the vector's storage back at once, where clear() would
  // keep its capacity. It must follow the encoding, which still reads the views; the maps behind
  // them stay with the caller.
  ConfigVarChanges().swap(update);
  return SendConfigVarUpdate(*this, app_identity, std::move(*encoded),
                             ResultTarget::Decoder([](std::string_view body) {
                               // The answer is still checked as a string map although nothing is
                               // stored, and an error from that check becomes the decoder's
                               // result.
                               return json_codec::ValidateStringMapBody(body);
                             }));
}

base::Result<Release> Service::ReleaseCreate(std::string_view app_identity,
                                             const ReleaseCreateOpts& opts) const {
  return detail::CallWith<Release>(*this, "POST", FormatPath("/apps/%v/releases", {app_identity}),
                                   opts);
}

base::Result<Release> Service::ReleaseInfo(std::string_view app_identity,
                                           std::string_view release_identity) const {
  // The identities fill the placeholders in order: app "a" and release "r" give
  // /apps/a/releases/r.
  return detail::Call<Release>(
      *this, "GET", FormatPath("/apps/%v/releases/%v", {app_identity, release_identity}));
}

base::Result<std::vector<Release>> Service::ReleaseList(std::string_view app_identity,
                                                        const ListRange* range) const {
  return detail::Call<std::vector<Release>>(
      *this, "GET", FormatPath("/apps/%v/releases", {app_identity}), {}, range);
}

}  // namespace apiclient
