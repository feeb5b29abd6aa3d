// Transfers of local code to the storage URLs the platform hands out, the
// clean-up of the files made for them, and the rule of the HTTPS URLs they
// come from. Storage is reached with the plain storage client
// (apiclient/storage.h): no API credentials, headers or retries; bodies are
// streamed from the file with their length.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"
#include "framework/schema.h"

namespace apiclient {
class StorageClient;
}

namespace stratova {

// The storage client of the process (connections to storage hosts are kept
// for reuse). Thread-safe.
const apiclient::StorageClient& storageClient();

// How an upload words its log line and failures, for the type whose file it
// sends: `noun` "source" or "slug", `path_label` "source.path" or
// "slug file_path".
struct UploadWording {
  const char* noun;
  const char* path_label;
};

// Sends the file at `path` to `url` with `method` (upper-cased), the file
// streamed as the body with its size as Content-Length. Failures:
// "Error opening <label>: %s", "Error stating <label>: %s",
// "Error creating <noun> upload request: %s", "Error uploading <noun>: %s",
// and for a status outside 200 to 299
// "Unsuccessful HTTP response from <noun> upload: %s" with the status text.
base::Error uploadFile(const std::string& path, const std::string& method, const std::string& url,
                       const UploadWording& wording);

// The rule of the HTTPS URLs that builds and slugs take: `url` must begin with
// "https://" (letter case counts), else the one error "%q must be a secure
// URL, start with `https://`. Value is %q" with `key` and `url`.
framework::ValidationResult requireSecureUrl(const std::string& url, const std::string& key);

// Runs a clean-up function on a path when the scope ends, unless the path is
// empty: the temporary or downloaded file of one operation is removed on
// every way out of it.
class RemoveWhenDone {
 public:
  using Cleanup = void (*)(const std::string& path);
  explicit RemoveWhenDone(Cleanup cleanup) : cleanup_(cleanup) {}
  ~RemoveWhenDone() {
    if (!path_.empty()) cleanup_(path_);
  }
  RemoveWhenDone(const RemoveWhenDone&) = delete;
  RemoveWhenDone& operator=(const RemoveWhenDone&) = delete;

  void Set(std::string path) { path_ = std::move(path); }

 private:
  Cleanup cleanup_;
  std::string path_;
};

}  // namespace stratova

