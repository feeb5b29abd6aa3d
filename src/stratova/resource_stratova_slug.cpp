// The slug resource: a slug registered for an app, whose archive is then
// uploaded to the storage URL the platform returns. The archive is a local
// file, or is first downloaded from an HTTPS URL into the working directory
// and removed again when create ends. A slug cannot change and nothing
// deletes it: every change makes a new slug, deleting only forgets it. The
// customize-diff hook checksums a local file at every plan, so a changed
// archive plans a new slug.
#include "stratova/resource_stratova_slug.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "apiclient/dump.h"
#include "apiclient/storage.h"
#include "apiclient/stratova.h"
#include "apiclient/url.h"
#include "base/log.h"
#include "formats/checksum.h"
#include "framework/resource_data.h"
#include "framework/schema.h"
#include "platform/files.h"
#include "stratova/config.h"
#include "stratova/delivery_transfer.h"
#include "stratova/helper.h"
#include "stratova/resource_declaration.h"

namespace stratova {
namespace {

using framework::Attribute;
using framework::Record;
using framework::ResourceData;
using framework::ResourceDiff;
using framework::Schema;
using framework::Value;

// An empty URL passes, matching create, which treats an empty `file_url` as unset. Any other value
// must satisfy requireSecureUrl, which gets the attribute's key along with it.
framework::ValidationResult validateFileUrl(const Value& value, const std::string& key) {
  const std::string& url = value.AsString();
  if (url.empty()) return {};
  return requireSecureUrl(url, key);
}

// The shape of one `blob` entry. Both fields are computed and are filled by setSlugState from the
// platform's answer.
Schema blobSchema() {
  return Schema{
      {"method", Attribute::String().Computed().Description(
                     "The HTTP method the archive was uploaded with.")},
      {"url",
       Attribute::String().Computed().Description("The storage URL the archive was uploaded to.")},
  };
}

// `buildpack_provided_description`, `commit` and `commit_description` are
// also computed: left out of the configuration they keep what the platform
// reports (an imported slug's commit, say) instead of planning a new slug.
Schema slugSchema() {
  // `file_path` and `file_url` exclude each other but both are optional, so a configuration with
  // neither passes the schema and is only refused by create. Every attribute a user can set forces
  // replacement, which is why the resource has no update function.
  return Schema{
      {"app",
       Attribute::String().Required().ForcesReplacement().Description(
           "The name or identifier of the app the slug belongs to. Changing it makes a new slug.")},
      {"file_path", Attribute::String().Optional().ForcesReplacement().Description(
                        "The path of a local slug archive (a gzip-compressed tar file) to upload. "
                        "Changing it, or the file's content, makes a new slug.")},
      {"file_url", Attribute::String()
                       .Optional()
                       .ForcesReplacement()
                       .ConflictsWith({"file_path"})
                       .WithValidation(validateFileUrl)
                       .Description("The HTTPS URL of a slug archive to download and upload. "
                                    "Changing it makes a new slug.")},
      {"process_types", Attribute::Map(Attribute::String())
                            .Required()
                            .ForcesReplacement()
                            .Description("The slug's process types and the command each runs, such "
                                         "as web = ./bin/web. Changing them makes a new slug.")},
      {"buildpack_provided_description",
       Attribute::String().Optional().Computed().ForcesReplacement().Description(
           "The description of the app's language or framework that the buildpack detected. "
           "Changing it makes a new slug.")},
      {"checksum", Attribute::String().Optional().Computed().ForcesReplacement().Description(
                       "The archive's checksum, SHA256: and the 64 hexadecimal digits of its "
                       "SHA-256 digest; taken from file_path when unset. Changing it makes a new "
                       "slug.")},
      {"commit", Attribute::String().Optional().Computed().ForcesReplacement().Description(
                     "The commit the slug was built from. Changing it makes a new slug.")},
      {"commit_description",
       Attribute::String().Optional().Computed().ForcesReplacement().Description(
           "The description of that commit. Changing it makes a new slug.")},
      {"stack", Attribute::String().Optional().Computed().ForcesReplacement().Description(
                    "The name of the stack the slug runs on. Changing it makes a new slug.")},
      {"blob", Attribute::SetOf(blobSchema())
                   .Computed()
                   .Description("Where the archive was uploaded: one entry with method and url.")},
      {"size", Attribute::Int().Computed().Description("The archive's size in bytes.")},
      {"stack_id",
       Attribute::String().Computed().Description("The identifier of the slug's stack.")},
  };
}

// ---- The archive file

constexpr UploadWording kSlugUpload{"slug", "slug file_path"};

// 32 lower-case hexadecimal digits from 16 random bytes, as 8-4-4-4-12.
base::Result<std::string> randomIdentifier() {
  unsigned char bytes[16];
  // RAND_bytes returns 1 only on success. On any other result the buffer must not be used, so no
  // name is built from it.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    return base::Error::New("cannot read random bytes for the slug file name");
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Hyphens go in before bytes 4, 6, 8 and 10, which makes groups of 4, 2, 2, 2 and 6 bytes, or
    // 8-4-4-4-12 digits: 36 characters in all. All the bits are random; no UUID version is marked
    // in them.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    // High half first, then the low half: a byte of 0xA7 becomes "a7".
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 15]);
  }
  return out;
}

void cleanupSlugFile(const std::string& path) {
  // An empty path means there is nothing to remove.
  if (path.empty()) return;
  // A failed removal is only logged: it is cleanup, and must not turn a slug that was created into
  // an error.
  if (auto err = platform::RemoveFile(path)) {
    base::Logf("[WARN] Error cleaning-up downloaded slug: {} ({})", err.message(), path);
  }
}

// Receives a successful answer's body under a temporary name beside `path`
// ("<name>.<random>.part"), made when the body starts (or, for an empty body,
// by Commit), so an error answer makes no file. Commit gives the complete
// file its name; until then no file is ever at `path`, also when the process
// is ended mid-download. A temporary file not committed is removed.
class DownloadFileSink : public apiclient::BodySink {
 public:
  explicit DownloadFileSink(std::string path) : path_(std::move(path)) {}
  ~DownloadFileSink() override {
    if (temporary_.empty()) return;
    (void)file_.Close();
    cleanupSlugFile(temporary_);
  }
  DownloadFileSink(const DownloadFileSink&) = delete;
  DownloadFileSink& operator=(const DownloadFileSink&) = delete;

  // Each piece of the body passes through Create, which opens the file for the first piece and
  // does nothing for later ones.
  base::Error Write(const char* data, size_t n) override {
    if (auto err = Create()) return err;
    if (auto err = file_.Write(data, n)) {
      // Kept as well as returned, so that downloadSlug can tell a disk failure from a network
      // failure once the transfer has stopped.
      write_error_ = err;
      return err;
    }
    return {};
  }

  // Makes the temporary file unless it is there.
  base::Error Create() {
    if (file_.is_open() || create_error_) return create_error_;
    const std::filesystem::path target(path_);
    auto file = platform::File::CreateTemporary(target.parent_path().string(),
                                                target.filename().string() + ".", ".part");
    if (!file.ok()) {
      create_error_ = file.error();
      return create_error_;
    }
    file_ = std::move(*file);
    temporary_ = file_.path();
    return {};
  }

  // Closes the complete file and gives it its name, never over an existing
  // file or link. Fails with the error of closing it, or of making or
  // naming it (which is then also create_error()).
  base::Error Commit() {
    if (auto err = Create()) return err;
    if (auto err = file_.Close()) return err;
    if (auto err = platform::RenameNoReplace(temporary_, path_)) {
      create_error_ = err;
      return err;
    }
    temporary_.clear();
    return {};
  }

  const base::Error& create_error() const { return create_error_; }
  const base::Error& write_error() const { return write_error_; }

 private:
  std::string path_;
  std::string temporary_;  // the file being written; empty once committed
  platform::File file_;
  base::Error create_error_;
  base::Error write_error_;
};

// Fetches `url` into a new file at `path`, there only once complete. The
// URL's user information and query values (a signed URL's signature, say)
// are masked wherever it is logged or quoted.
base::Error downloadSlug(const std::string& url, const std::string& path) {
  const std::string shown = apiclient::RedactURLSecrets(url);
  base::Logf("[DEBUG] Downloading slug from {}", shown);
  auto request = storageClient().NewRequest("GET", url);
  if (!request.ok()) {
    return base::Error::Wrap(fmt::format("Error creating slug download request: {} ({})",
                                         request.error().message(), shown),
                             request.error());
  }
  DownloadFileSink sink(path);
  auto creationFailed = [&](const base::Error& err) {
    return base::Error::Wrap(fmt::format("Error creating slug file: {} ({})", err.message(), path),
                             err);
  };
  auto answer = storageClient().Do(std::move(*request), &sink);
  if (!answer.ok()) {
    if (sink.create_error()) return creationFailed(sink.create_error());
    if (sink.write_error()) return sink.write_error();
    return base::Error::Wrap(
        fmt::format("Error downloading slug: {} ({})", answer.error().message(), shown),
        answer.error());
  }
  base::Log("[DEBUG] " + apiclient::DumpResponse(*answer, url));
  if (!apiclient::IsSuccess(*answer)) {
    return base::Error::New(
        fmt::format("Unsuccessful HTTP response from slug download: {} ({})", answer->Status,
                    shown));
  }
  if (auto err = sink.Commit()) {
    if (sink.create_error()) return creationFailed(sink.create_error());
    return err;
  }
  return {};
}

base::Result<std::string> checksumSlug(const std::string& path) {
  return formats::checksumFile(path,
                      {"Error opening slug file_path: {}", "Error reading slug for checksum: {}"});
}

base::Error uploadSlug(const std::string& path, const std::string& method, const std::string& url) {
  return uploadFile(path, method, url, kSlugUpload);
}

// ---- Shared steps

void setSlugState(ResourceData& d, const apiclient::Slug& slug) {
  std::vector<Record> blob = {
      {{"method", Value::String(slug.Blob.Method)}, {"url", Value::String(slug.Blob.URL)}}};
  d.SetAllOrWarn({
      {"blob", std::move(blob)},
      {"buildpack_provided_description", slug.BuildpackProvidedDescription.value_or("")},
      {"checksum", slug.Checksum.value_or("")},
      {"commit", slug.Commit.value_or("")},
      {"commit_description", slug.CommitDescription.value_or("")},
      {"process_types", slug.ProcessTypes},
      {"size", slug.Size.value_or(0)},
      {"stack_id", slug.Stack.ID},
      {"stack", slug.Stack.Name},
  });
}

// The text attribute when set to a non-empty value.
std::optional<std::string> nonEmpty(const ResourceData& d, const char* key) {
  // Unset and empty both become nullopt, so the matching request option stays without a value
  // instead of carrying an empty string.
  auto [value, set] = d.GetOk(key);
  if (!set || value.AsString().empty()) return std::nullopt;
  return value.AsString();
}

// ---- Plan

base::Error resourceStratovaSlugCustomizeDiff(ResourceDiff& d, const Config& config) {
  (void)config;
  auto [path, set] = d.GetOk("file_path");
  if (!set) return {};
  // A file that cannot be read now changes nothing here; create reports it.
  auto checksum = checksumSlug(path.AsString());
  if (!checksum.ok()) return {};
  auto [old_value, new_value] = d.GetChange("checksum");
  base::Logf("[DEBUG] Diffing slug: old '{}', new '{}', real '{}'", old_value.AsString(),
             new_value.AsString(), *checksum);
  if (new_value.AsString() != *checksum) {
    if (auto err = d.SetNew("checksum", *checksum)) {
      return base::Error::WrapPrefix("Error updating slug archive checksum", err);
    }
    // A plan that already replaces the slug for another attribute leaves the
    // checksum unknown; when the recorded one is the file's, the checksum has
    // no change of its own to force a replacement for.
    if (old_value.AsString() != *checksum) {
      if (auto err = d.ForceNew("checksum")) {
        return base::Error::WrapPrefix("Error forcing new slug resource", err);
      }
    }
  }
  return {};
}

// ---- Create

base::Error resourceStratovaSlugCreate(ResourceData& d, const Config& config) {
  const std::string app = getAppName(d);
  apiclient::SlugCreateOpts opts;
  if (auto [types, set] = d.GetOk("process_types"); set) opts.ProcessTypes = types.AsStringMap();
  opts.BuildpackProvidedDescription = nonEmpty(d, "buildpack_provided_description");

  // Removes a downloaded archive on every way out once it is there (a
  // download that fails leaves nothing behind itself).
  RemoveWhenDone downloaded(cleanupSlugFile);
  std::string file = d.GetString("file_path");
  if (auto url = nonEmpty(d, "file_url")) {
    auto id = randomIdentifier();
    if (!id.ok()) return id.error();
    const std::string path = fmt::format("slug-{}.tgz", *id);
    if (auto err = downloadSlug(*url, path)) return err;
    downloaded.Set(path);
    file = path;
  }
  if (file.empty()) {
    return base::Error::New(
        "Error creating slug: requires either `file_path` or `file_url` attribute");
  }

  if (auto checksum = nonEmpty(d, "checksum")) {
    opts.Checksum = *checksum;
  } else {
    auto computed = checksumSlug(file);
    if (!computed.ok()) return computed.error();
    base::Logf("[DEBUG] Slug checksum: {}", *computed);
    opts.Checksum = *computed;
  }
  opts.Commit = nonEmpty(d, "commit");
  opts.CommitDescription = nonEmpty(d, "commit_description");
  opts.Stack = nonEmpty(d, "stack");

  auto slug = config.Api->SlugCreate(app, opts);
  if (!slug.ok()) {
    return base::Error::Wrap(fmt::format("Error creating slug: {} opts {}", slug.error().message(),
                                         apiclient::Describe(opts)),
                             slug.error());
  }
  // From here the slug exists on the platform; a failed upload leaves it
  // behind unrecorded.
  if (auto err = uploadSlug(file, slug->Blob.Method, slug->Blob.URL)) return err;

  d.SetId(slug->ID);
  setSlugState(d, *slug);
  base::Logf("[INFO] Created slug ID: {}", d.Id());
  return {};
}

// ---- Read

base::Error resourceStratovaSlugRead(ResourceData& d, const Config& config) {
  // A slug is looked up by app and identifier together, so `app` must be in the state before any
  // read.
  const std::string app = getAppName(d);
  auto slug = config.Api->SlugInfo(app, d.Id());
  // Returned before setSlugState, so a failed lookup, also of a slug that is gone, leaves the
  // recorded values alone.
  if (!slug.ok()) return base::Error::WrapPrefix("Error retrieving slug", slug.error());
  setSlugState(d, *slug);
  return {};
}

// ---- Delete

base::Error resourceStratovaSlugDelete(ResourceData& d, const Config& config) {
  (void)d;
  (void)config;
  base::Log(
      "[INFO] There is no DELETE for slug resource so this is a no-op. Slug will be removed from "
      "state.");
  // Success without any call to the platform, so deleting cannot fail.
  return {};
}

// ---- Import

base::Error resourceStratovaSlugImport(ResourceData& d, const Config& config) {
  auto parts = parseCompositeID(d.Id());
  if (!parts.ok()) return parts.error();
  auto slug = config.Api->SlugInfo(parts->first, parts->second);
  if (!slug.ok()) return slug.error();
  d.SetId(slug->ID);
  d.SetAllOrWarn({{"app", parts->first}});
  setSlugState(d, *slug);
  return {};
}

}  // namespace

framework::Resource resourceStratovaSlug() {
  return makeResource({
      .schema = slugSchema(),
      .create = resourceStratovaSlugCreate,
      .read = resourceStratovaSlugRead,
      .del = resourceStratovaSlugDelete,
      .importer = importWith(resourceStratovaSlugImport),
      .customize_diff = resourceStratovaSlugCustomizeDiff,
      .description =
          "Registers a slug (an archive of an app's code) with its process types, uploads the "
          "archive from a local file or an HTTPS URL, and records where it went; every change "
          "makes a new slug, and deleting the resource only forgets it.",
      .import_note =
          "The import ID is the app's name or identifier and the slug's identifier joined by a "
          "colon, as `my-app:01234567-89ab-cdef-0123-456789abcdef`. An import cannot read back "
          "`file_path` or `file_url`, which the platform never reports: leave them out of the "
          "configuration of an imported slug, since either otherwise makes a new slug.",
  });
}

}  // namespace stratova
