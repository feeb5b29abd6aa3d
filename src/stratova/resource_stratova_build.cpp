// The build resource: a build of an app's source, which the platform fetches
// from a storage URL. A local directory is archived on the fly and a local
// archive file sent as it is, both uploaded to a storage slot the platform
// hands out; an HTTPS "url" is fetched by the platform itself. Nothing about a
// build can change in place and nothing deletes it: every change makes a new
// build, deleting only forgets it. The customize-diff hook checksums a local
// source at every plan, so edited files plan a new build.
#include "stratova/resource_stratova_build.h"

#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

#include "apiclient/stratova.h"
#include "base/log.h"
#include "formats/checksum.h"
#include "formats/source_archive.h"
#include "framework/resource_data.h"
#include "framework/schema.h"
#include "platform/files.h"
#include "stratova/config.h"
#include "stratova/delivery_build_wait.h"
#include "stratova/delivery_transfer.h"
#include "stratova/helper.h"
#include "stratova/resource_declaration.h"

namespace stratova {
namespace {

using framework::Attribute;
using framework::ResourceData;
using framework::ResourceDiff;
using framework::Schema;

// Declared ahead of its definition because buildSchema passes it to the `source` attribute's
// WithValidation.
framework::ValidationResult validateSourceUrl(const framework::Value& value,
                                              const std::string& key);

// `app`, `buildpacks` and `source` are the attributes a configuration can set, and each forces
// replacement, which is why the resource needs no update step. `local_checksum` is computed and
// carries no replacement flag here; resourceStratovaBuildCustomizeDiff adds the flag at plan time
// when the local content differs. A new configurable attribute must force replacement too, or an
// update handler has to be added.
Schema buildSchema() {
  return Schema{
      {"app", Attribute::String().Required().ForcesReplacement().Description(
                  "The name or identifier of the app to build. Changing it makes a new build.")},
      {"buildpacks", Attribute::List(Attribute::String())
                         .Optional()
                         .Computed()
                         .ForcesReplacement()
                         .Description("The buildpack URLs to build with, in order; the app's own "
                                      "buildpacks when unset. Changing them makes a new build.")},
      {"source",
       Attribute::Map(Attribute::String())
           .Required()
           .ForcesReplacement()
           .WithValidation(validateSourceUrl)
           .Description("Where the source comes from: path (a local directory or archive), or url "
                        "(an HTTPS archive) with an optional checksum, and an optional version "
                        "text. Changing it, or the content under path, makes a new build.")},
      {"local_checksum", Attribute::String().Computed().Description(
                             "The checksum of the local source under path, taken at every plan so "
                             "that changed files make a new build.")},
      {"output_stream_url",
       Attribute::String().Computed().Description("The URL of the build's output stream.")},
      {"release_id", Attribute::String().Computed().Description(
                         "The identifier of the release the build produced.")},
      {"slug_id", Attribute::String().Computed().Description(
                      "The identifier of the slug the build produced.")},
      {"stack",
       Attribute::String().Computed().Description("The name of the stack the build ran on.")},
      {"status", Attribute::String().Computed().Description(
                     "The build's status as the platform reports it, such as succeeded.")},
      {"user", Attribute::Map(Attribute::String())
                   .Computed()
                   .Description("The user who started the build, as the keys email and id.")},
      {"uuid", Attribute::String().Computed().Description("The build's identifier.")},
  };
}

// Checks the `url` entry alone. A source without one, such as one holding just `path`, passes
// here; whether `path` or `url` is present at all is decided later, in
// resourceStratovaBuildCreate.
framework::ValidationResult validateSourceUrl(const framework::Value& value,
                                              const std::string& key) {
  const auto source = value.AsStringMap();
  auto url = source.find("url");
  if (url == source.end()) return {};
  return requireSecureUrl(url->second, key);
}

// ---- Local sources

constexpr UploadWording kSourceUpload{"source", "source.path"};

// A fully written temporary archive of a source directory and its checksum.
struct SourceTarball {
  // The file stays on disk after this struct is gone: whoever receives it must arrange the
  // removal, as uploadLocalSource does through RemoveWhenDone.
  std::string path;
  std::string checksum;
};

class FileArchiveSink : public formats::ArchiveSink {
 public:
  explicit FileArchiveSink(platform::File& file) : file_(file) {}
  base::Error Write(const char* data, size_t n) override { return file_.Write(data, n); }

 private:
  platform::File& file_;
};

// An empty path is a no-op, so this can run when no temporary archive was made. A failed removal
// is logged and not returned, so a leftover file does not turn a finished build into a failed one.
void cleanupSourceFile(const std::string& path) {
  if (path.empty()) return;
  if (auto err = platform::RemoveFile(path)) {
    base::Logf("[WARN] Error cleaning-up build source tarball: {} ({})", err.message(), path);
  }
}

// Archives the directory into a new temporary file, hashing it as it is
// written, so the checksum is that of exactly the bytes uploaded. A partly
// written archive is removed.
base::Result<SourceTarball> generateSourceTarball(const std::string& directory) {
  auto file = platform::File::CreateTemporary(platform::TemporaryDirectory(),
                                              "quorvane-stratova_build-source-", ".tar.gz");
  if (!file.ok()) return file.error();
  const std::string path = file->path();
  FileArchiveSink sink(*file);
  auto archive = formats::archiveDirectory(directory, &sink);
  base::Error err = archive.ok() ? file->Close() : archive.error();
  if (err) {
    cleanupSourceFile(path);
    return base::Error::Wrap(fmt::format("Error generating build source tarball {} of {}: {}", path,
                                         directory, err.message()),
                             err);
  }
  return SourceTarball{path, archive->checksum};
}

base::Result<std::string> checksumSource(const std::string& path) {
  return formats::checksumFile(path,
                      {"Error opening source.path: {}", "Error reading source for checksum: {}"});
}

base::Error uploadSource(const std::string& path, const std::string& method,
                         const std::string& url) {
  return uploadFile(path, method, url, kSourceUpload);
}

// Links are followed, so a link to a directory is archived as a directory and not hashed as a
// file. `info` is written on success only; callers must return on error before looking at its
// kind.
base::Error statSourcePath(const std::string& path, platform::FileInfo& info) {
  auto stat = platform::Stat(path, /*follow=*/true);
  if (!stat.ok()) {
    return base::Error::Wrap(
        fmt::format("Error stating build source path {}: {}", path, stat.error().message()),
        stat.error());
  }
  info = *stat;
  return {};
}

// Gives plan and create the same outer message for a directory that cannot be archived; the inner
// error names the step that failed.
base::Error wrapTarballError(const std::string& directory, const base::Error& err) {
  return base::Error::Wrap(
      fmt::format("Error generating build source tarball {}: {}", directory, err.message()), err);
}

// ---- Shared steps

// The platform's checksum and URL of the source go into `local_checksum`,
// except for the odd source whose "path" is empty, which takes them as its
// own "checksum" and "url". A "version" the configuration names is refreshed
// from the platform; one it does not name is not added, since a new key in
// `source` would plan a new build.
void setSourceState(ResourceData& d, const apiclient::BuildSourceBlob& blob) {
  auto [value, set] = d.GetOk("source");
  if (!set) return;
  std::map<std::string, std::string> source = value.AsStringMap();
  auto path = source.find("path");
  if (path != source.end() && path->second.empty()) {
    if (blob.Checksum) source["checksum"] = *blob.Checksum;
    if (!blob.URL.empty()) source["url"] = blob.URL;
  } else {
    d.SetAllOrWarn({{"local_checksum", blob.Checksum.value_or("")}});
  }
  if (blob.Version && source.count("version") != 0) source["version"] = *blob.Version;
  d.SetAllOrWarn({{"source", source}});
}

void setBuildState(ResourceData& d, const apiclient::Build& build, const std::string& app) {
  std::vector<std::string> buildpacks;
  for (const auto& b : build.Buildpacks) buildpacks.push_back(b.URL);
  d.SetAllOrWarn({
      {"app", app},
      {"buildpacks", buildpacks},
      {"output_stream_url", build.OutputStreamURL},
  });
  if (build.Release) d.SetAllOrWarn({{"release_id", *build.Release}});
  if (build.Slug) d.SetAllOrWarn({{"slug_id", *build.Slug}});
  setSourceState(d, build.SourceBlob);
  const std::map<std::string, std::string> user = {{"email", build.User.Email},
                                                   {"id", build.User.ID}};
  d.SetAllOrWarn({
      {"stack", build.Stack},
      {"status", build.Status},
      {"user", user},
      {"uuid", build.ID},
  });
}

// ---- Plan

base::Error resourceStratovaBuildCustomizeDiff(ResourceDiff& d, const Config& config) {
  (void)config;
  auto [source, set] = d.GetOk("source");
  if (!set || !source.IsWhollyKnown()) return {};
  const auto entries = source.AsStringMap();
  auto path = entries.find("path");
  if (path == entries.end()) return {};

  platform::FileInfo info;
  if (auto err = statSourcePath(path->second, info)) return err;
  std::string checksum;
  if (info.kind == platform::FileKind::kDirectory) {
    // Only the checksum is needed here: the archive is hashed as it streams
    // and never written out.
    auto archive = formats::archiveDirectory(path->second, nullptr);
    if (!archive.ok()) {
      return wrapTarballError(
          path->second,
          base::Error::Wrap(
              fmt::format("Error generating build source tarball (checksum only) of {}: {}",
                          path->second, archive.error().message()),
              archive.error()));
    }
    checksum = archive->checksum;
  } else {
    auto file_checksum = checksumSource(path->second);
    if (!file_checksum.ok()) return {};
    checksum = *file_checksum;
  }

  auto [old_value, new_value] = d.GetChange("local_checksum");
  base::Logf("[DEBUG] Diffing source: old '{}', new '{}', real '{}'", old_value.AsString(),
             new_value.AsString(), checksum);
  if (new_value.AsString() != checksum) {
    if (auto err = d.SetNew("local_checksum", checksum)) {
      return base::Error::WrapPrefix("Error updating source archive checksum", err);
    }
    if (auto err = d.ForceNew("local_checksum")) {
      return base::Error::WrapPrefix("Error forcing new source resource", err);
    }
  }
  return {};
}

// ---- Create

// Archives (for a directory), checksums and uploads a local source, and
// points the build at the uploaded copy.
base::Error uploadLocalSource(const std::string& path, const apiclient::Service& client,
                              RemoveWhenDone& tarball, apiclient::BuildCreateSourceBlob& blob) {
  // The path is examined again and not taken from the plan, so what is uploaded is the source as
  // it stands at apply time.
  platform::FileInfo info;
  if (auto err = statSourcePath(path, info)) return err;
  std::string file = path;
  std::string checksum;
  if (info.kind == platform::FileKind::kDirectory) {
    auto archive = generateSourceTarball(path);
    if (!archive.ok()) return wrapTarballError(path, archive.error());
    // Handed over at once, so that the later error returns, such as a refused slot or a failed
    // upload, do not leave the archive behind. A `path` that is itself an archive must never be
    // set here: it is the user's own file and would be deleted.
    tarball.Set(archive->path);
    file = archive->path;
    checksum = archive->checksum;
  } else {
    auto file_checksum = checksumSource(file);
    if (!file_checksum.ok()) {
      return base::Error::Wrap(fmt::format("Error calculating checksum for build source {}: {}",
                                           file, file_checksum.error().message()),
                               file_checksum.error());
    }
    checksum = *file_checksum;
  }

  // The slot is requested once the file and its checksum are ready, so an unreadable source fails
  // without creating anything on the platform.
  auto slot = client.SourceCreate();
  if (!slot.ok()) return base::Error::WrapPrefix("Error creating source for build", slot.error());
  const std::string& put_url = slot->SourceBlob.PutURL;
  if (auto err = uploadSource(file, "PUT", put_url)) {
    return base::Error::WrapPrefix(fmt::format("Error uploading source for build to {}", put_url),
                                   err);
  }
  // The slot has two URLs: the file was sent to PutURL, and the build is given GetURL to fetch it
  // from. `blob` is changed only after the upload succeeded.
  blob.URL = slot->SourceBlob.GetURL;
  blob.Checksum = checksum;
  return {};
}

base::Error resourceStratovaBuildCreate(ResourceData& d, const Config& config) {
  const apiclient::Service& client = *config.Api;
  const std::string app = getAppName(d);
  apiclient::BuildCreateOpts opts;

  if (auto [buildpacks, set] = d.GetOk("buildpacks"); set) {
    for (const auto& url : buildpacks.AsStringList()) opts.Buildpacks.push_back({.URL = url});
  }

  RemoveWhenDone tarball(cleanupSourceFile);
  if (auto [value, set] = d.GetOk("source"); set) {
    const auto source = value.AsStringMap();
    const auto path = source.find("path");
    if (auto checksum = source.find("checksum"); checksum != source.end()) {
      if (path != source.end()) {
        return base::Error::New(
            "source.checksum should be empty when source.path is set (checksum is auto-generated)");
      }
      opts.SourceBlob.Checksum = checksum->second;
    }
    if (auto version = source.find("version"); version != source.end()) {
      opts.SourceBlob.Version = version->second;
    }
    if (path != source.end()) {
      if (auto err = uploadLocalSource(path->second, client, tarball, opts.SourceBlob)) return err;
    } else if (auto url = source.find("url"); url != source.end()) {
      opts.SourceBlob.URL = url->second;
    } else {
      return base::Error::New("Build requires either source.path or source.url");
    }
  }

  auto build = client.BuildCreate(app, opts);
  if (!build.ok()) {
    return base::Error::Wrap(fmt::format("Error creating build: {} opts {}",
                                         build.error().message(), apiclient::Describe(opts)),
                             build.error());
  }

  base::Logf("[DEBUG] Waiting for Build ({}:{}) to complete", app, build->ID);
  // Only a build that succeeded is recorded, from the wait's last poll: the
  // build as it completed, nothing changed since, so it is not fetched again.
  auto done = waitForBuild(client, app, build->ID, config.clock());
  if (!done.ok()) return done.error();

  d.SetId(build->ID);
  setBuildState(d, *done, app);
  base::Logf("[INFO] Created build ID: {}", d.Id());
  return {};
}

// ---- Read

base::Error resourceStratovaBuildRead(ResourceData& d, const Config& config) {
  const std::string app = getAppName(d);
  auto build = config.Api->BuildInfo(app, d.Id());
  // Any failure is returned and the ID is kept, so a build that cannot be found is reported as an
  // error and not dropped from the state.
  if (!build.ok()) return base::Error::WrapPrefix("Error retrieving build", build.error());
  setBuildState(d, *build, app);
  return {};
}

// ---- Delete

base::Error resourceStratovaBuildDelete(ResourceData& d, const Config& config) {
  (void)d;
  (void)config;
  base::Log(
      "[INFO] There is no DELETE for build resource so this is a no-op. Build will be removed from "
      "state.");
  return {};
}

// ---- Import

base::Error resourceStratovaBuildImport(ResourceData& d, const Config& config) {
  // For "my-app:0123" the first part, "my-app", is the app and the second, "0123", the build.
  auto parts = parseCompositeID(d.Id());
  if (!parts.ok()) return parts.error();
  auto build = config.Api->BuildInfo(parts->first, parts->second);
  if (!build.ok()) return build.error();
  // Replaces the composite import ID with the build's own identifier, because
  // resourceStratovaBuildRead passes the ID to BuildInfo as it stands.
  d.SetId(build->ID);
  setBuildState(d, *build, parts->first);
  return {};
}

}  // namespace

framework::Resource resourceStratovaBuild() {
  return makeResource({
      .schema = buildSchema(),
      .create = resourceStratovaBuildCreate,
      .read = resourceStratovaBuildRead,
      .del = resourceStratovaBuildDelete,
      .importer = importWith(resourceStratovaBuildImport),
      .customize_diff = resourceStratovaBuildCustomizeDiff,
      .description = "Builds an app's source, from a local directory or archive or an HTTPS URL, "
                     "into a slug and a release, and waits for the outcome; every change makes a "
                     "new build, and deleting the resource only forgets it.",
      .import_note =
          "The import ID is the app's name or identifier and the build's identifier joined by a "
          "colon, as `my-app:01234567-89ab-cdef-0123-456789abcdef`. An import cannot read back "
          "`source`, which the platform never reports and the configuration must set, so the "
          "first apply after an import makes and releases a new build of the configured source.",
  });
}

}  // namespace stratova
