// Sources, builds and slugs.
#include "apiclient/call.h"
#include "base/format.h"

namespace apiclient {

using json_codec::json;
using json_codec::Read;
using json_codec::Write;

// Defined in stratova_releases.cpp.
void Decode(const json& j, IDRef& r);

namespace {

// The identifier of an object member such as "release": {"id": ...}; absent
// when the member is missing or null.
std::optional<std::string> NestedID(const json& j, const char* key, const char* record) {
  IDRef ref;
  auto it = j.find(key);
  // The end test has to come first, because a missing member gives an iterator that must not be
  // dereferenced. A missing key and an explicit null both give nullopt.
  if (it == j.end() || it->is_null()) return std::nullopt;
  // Passes the member's value, not the enclosing object, so the IDRef decoder looks for "id" one
  // level down. Once this returns, the result holds a value, even if that string is empty.
  json_codec::ReadValue(*it, record, key, ref);
  return ref.ID;
}

// Keeps absent and empty apart in messages: nullopt prints as <nil>, while a set but empty string
// prints as nothing.
std::string Optional(const std::optional<std::string>& v) { return v ? *v : "<nil>"; }

}  // namespace

void Decode(const json& j, SourceBlobSlot& r) {
  Read(j, "Source.source_blob", "get_url", r.GetURL);
  Read(j, "Source.source_blob", "put_url", r.PutURL);
}

void Decode(const json& j, Source& r) { Read(j, "Source", "source_blob", r.SourceBlob); }

void Decode(const json& j, BuildBuildpack& r) {
  Read(j, "Build.buildpacks", "name", r.Name);
  Read(j, "Build.buildpacks", "url", r.URL);
}

// Checksum and Version are optional and may be null in the answer, while URL is a plain string.
void Decode(const json& j, BuildSourceBlob& r) {
  Read(j, "Build.source_blob", "checksum", r.Checksum);
  Read(j, "Build.source_blob", "url", r.URL);
  Read(j, "Build.source_blob", "version", r.Version);
}

void Decode(const json& j, BuildUser& r) {
  Read(j, "Build.user", "email", r.Email);
  Read(j, "Build.user", "id", r.ID);
}

// Flattens three nested objects (app, release, slug) to their identifiers through NestedID, and
// reads the rest into fields of matching shape. BuildCreate and BuildInfo both decode their
// answers here.
void Decode(const json& j, Build& r) {
  constexpr char kRecord[] = "Build";
  // App is a plain string without an absent state, so it is assigned only when an identifier was
  // found; otherwise the field keeps its earlier value, which is empty in a fresh record.
  if (auto app = NestedID(j, "app", kRecord)) r.App = *app;
  Read(j, kRecord, "buildpacks", r.Buildpacks);
  Read(j, kRecord, "created_at", r.CreatedAt);
  Read(j, kRecord, "id", r.ID);
  Read(j, kRecord, "output_stream_url", r.OutputStreamURL);
  // Assigned without a test, so a missing object clears the field. For example, "release": {"id":
  // "r1"} with "slug": null gives Release "r1" and Slug nullopt.
  r.Release = NestedID(j, "release", kRecord);
  r.Slug = NestedID(j, "slug", kRecord);
  Read(j, kRecord, "source_blob", r.SourceBlob);
  Read(j, kRecord, "stack", r.Stack);
  Read(j, kRecord, "status", r.Status);
  Read(j, kRecord, "updated_at", r.UpdatedAt);
  Read(j, kRecord, "user", r.User);
}

void Decode(const json& j, SlugBlob& r) {
  Read(j, "Slug.blob", "method", r.Method);
  Read(j, "Slug.blob", "url", r.URL);
}

void Decode(const json& j, SlugStack& r) {
  Read(j, "Slug.stack", "id", r.ID);
  Read(j, "Slug.stack", "name", r.Name);
}

// ProcessTypes lands in a std::map, so it iterates by name and not in the order of the JSON text.
// Size is optional, which keeps an unknown size apart from a size of 0.
void Decode(const json& j, Slug& r) {
  constexpr char kRecord[] = "Slug";
  Read(j, kRecord, "blob", r.Blob);
  Read(j, kRecord, "buildpack_provided_description", r.BuildpackProvidedDescription);
  Read(j, kRecord, "checksum", r.Checksum);
  Read(j, kRecord, "commit", r.Commit);
  Read(j, kRecord, "commit_description", r.CommitDescription);
  Read(j, kRecord, "created_at", r.CreatedAt);
  Read(j, kRecord, "id", r.ID);
  Read(j, kRecord, "process_types", r.ProcessTypes);
  Read(j, kRecord, "size", r.Size);
  Read(j, kRecord, "stack", r.Stack);
  Read(j, kRecord, "updated_at", r.UpdatedAt);
}

void Encode(json& j, const BuildCreateBuildpack& o) {
  Write(j, "name", o.Name);
  Write(j, "url", o.URL);
}

void Encode(json& j, const BuildCreateSourceBlob& o) {
  Write(j, "checksum", o.Checksum);
  Write(j, "url", o.URL);
  Write(j, "version", o.Version);
}

void Encode(json& j, const BuildCreateOpts& o) {
  // A vector has no "not set" state, so emptiness stands for it: the key is left out instead of
  // sending an empty list.
  if (!o.Buildpacks.empty()) Write(j, "buildpacks", o.Buildpacks);
  // Written without a condition, so the request has a source_blob member even when none of its
  // three fields is set.
  Write(j, "source_blob", o.SourceBlob);
}

void Encode(json& j, const SlugCreateOpts& o) {
  Write(j, "buildpack_provided_description", o.BuildpackProvidedDescription);
  Write(j, "checksum", o.Checksum);
  Write(j, "commit", o.Commit);
  Write(j, "commit_description", o.CommitDescription);
  // Unlike the buildpacks of a build request, the process types have no emptiness test in front of
  // them.
  Write(j, "process_types", o.ProcessTypes);
  Write(j, "stack", o.Stack);
}

// Works from the inside out: each buildpack becomes a record string, the strings become a list,
// and the list becomes one field of the outer record. The fields are named by hand, so a new
// option has to be added here as well as in Encode. A buildpack with Name "a" and no URL prints as
// {Name:a URL:<nil>}.
std::string Describe(const BuildCreateOpts& opts) {
  std::vector<std::string> buildpacks;
  for (const auto& b : opts.Buildpacks) {
    buildpacks.push_back(
        base::FormatRecord({{"Name", Optional(b.Name)}, {"URL", Optional(b.URL)}}));
  }
  const auto& blob = opts.SourceBlob;
  return base::FormatRecord(
      {{"Buildpacks", base::FormatList(buildpacks)},
       {"SourceBlob", base::FormatRecord({{"Checksum", Optional(blob.Checksum)},
                                          {"URL", Optional(blob.URL)},
                                          {"Version", Optional(blob.Version)}})}});
}

// The map iterates in key order, so equal options give equal text however they were filled. The
// entries web = "run" and worker = "jobs" print as map[web:run worker:jobs].
std::string Describe(const SlugCreateOpts& opts) {
  std::vector<std::string> process_types;
  for (const auto& [name, command] : opts.ProcessTypes)
    process_types.push_back(name + ":" + command);
  return base::FormatRecord({
      {"BuildpackProvidedDescription", Optional(opts.BuildpackProvidedDescription)},
      {"Checksum", Optional(opts.Checksum)},
      {"Commit", Optional(opts.Commit)},
      {"CommitDescription", Optional(opts.CommitDescription)},
      // As a map prints: map[name:command ...].
      {"ProcessTypes", "map" + base::FormatList(process_types)},
      {"Stack", Optional(opts.Stack)},
  });
}

// Neither an app nor a body goes into this request; the answer brings the pair of URLs for the
// upload.
base::Result<Source> Service::SourceCreate() const {
  return detail::Call<Source>(*this, "POST", "/sources");
}

base::Result<Build> Service::BuildCreate(std::string_view app_identity,
                                         const BuildCreateOpts& opts) const {
  return detail::CallWith<Build>(*this, "POST", FormatPath("/apps/%v/builds", {app_identity}),
                                 opts);
}

// The identities fill the placeholders in order, app first: "demo" and "42" give
// /apps/demo/builds/42. Both are string views, so swapped arguments still compile.
base::Result<Build> Service::BuildInfo(std::string_view app_identity,
                                       std::string_view build_identity) const {
  return detail::Call<Build>(*this, "GET",
                             FormatPath("/apps/%v/builds/%v", {app_identity, build_identity}));
}

// The answer is a full Slug, whose Blob holds the method and URL the platform returned for it.
// SlugInfo reads the same record type again by identity.
base::Result<Slug> Service::SlugCreate(std::string_view app_identity,
                                       const SlugCreateOpts& opts) const {
  return detail::CallWith<Slug>(*this, "POST", FormatPath("/apps/%v/slugs", {app_identity}), opts);
}

base::Result<Slug> Service::SlugInfo(std::string_view app_identity,
                                     std::string_view slug_identity) const {
  return detail::Call<Slug>(*this, "GET",
                            FormatPath("/apps/%v/slugs/%v", {app_identity, slug_identity}));
}

}  // namespace apiclient
