#include "stratova/delivery_transfer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "apiclient/dump.h"
#include "apiclient/storage.h"
#include "apiclient/url.h"
#include "base/format.h"
#include "base/log.h"
#include "framework/schema.h"
#include "platform/files.h"

namespace stratova {
namespace {

// A body read from an open file at explicit offsets, so every pass (libcurl
// rewinds on a reused connection that turned out closed) starts at byte 0.
class OpenFileBody : public apiclient::RequestBody {
 public:
  // The size is fixed here, so bytes appended to the file later are not sent.
  OpenFileBody(std::shared_ptr<const platform::File> file, int64_t size)
      : file_(std::move(file)), size_(size) {}
  int64_t Size() const override { return size_; }
  base::Result<std::unique_ptr<apiclient::BodyReader>> Open() const override {
    // Each reader has its own offset and shares only the open file, so a second pass does not
    // depend on how far the first one got.
    return std::unique_ptr<apiclient::BodyReader>(new Reader(file_, size_));
  }

 private:
  class Reader : public apiclient::BodyReader {
   public:
    Reader(std::shared_ptr<const platform::File> file, int64_t size)
        : file_(std::move(file)), size_(size) {}
    base::Result<size_t> Read(char* buf, size_t n) override {
      // Never asks for bytes past the announced size: a 10-byte body read 4 at a time gives 4, 4,
      // 2 and then 0, which ends it.
      const auto want =
          static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), size_ - offset_));
      if (want == 0) return size_t{0};
      auto got = file_->ReadAt(buf, want, offset_);
      if (got.ok()) offset_ += static_cast<int64_t>(*got);
      return got;
    }

   private:
    std::shared_ptr<const platform::File> file_;
    int64_t size_;
    int64_t offset_ = 0;
  };

  std::shared_ptr<const platform::File> file_;
  int64_t size_;
};

std::string upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

}  // namespace

// One client for all calls, created on first use; C++ makes that initialisation thread-safe.
const apiclient::StorageClient& storageClient() {
  static const apiclient::StorageClient client;
  return client;
}

base::Error uploadFile(const std::string& path, const std::string& method, const std::string& url,
                       const UploadWording& wording) {
  const std::string upper_method = upper(method);
  base::Logf("[DEBUG] Uploading {} '{}' to {} {}", wording.noun, path, upper_method,
             apiclient::RedactURLSecrets(url));

  auto file = platform::File::OpenForReading(path);
  if (!file.ok()) {
    return base::Error::WrapPrefix(fmt::format("Error opening {}", wording.path_label),
                                   file.error());
  }
  auto info = file->Info();
  if (!info.ok()) {
    return base::Error::WrapPrefix(fmt::format("Error stating {}", wording.path_label),
                                   info.error());
  }
  auto shared = std::make_shared<const platform::File>(std::move(*file));
  auto request = storageClient().NewRequest(upper_method, url,
                                            std::make_shared<OpenFileBody>(shared, info->size));
  if (!request.ok()) {
    return base::Error::WrapPrefix(fmt::format("Error creating {} upload request", wording.noun),
                                   request.error());
  }
  auto answer = storageClient().Do(std::move(*request));
  if (!answer.ok()) {
    return base::Error::WrapPrefix(fmt::format("Error uploading {}", wording.noun), answer.error());
  }
  base::Log("[DEBUG] " + apiclient::DumpResponse(*answer, url));
  if (!apiclient::IsSuccess(*answer)) {
    return base::Error::New(
        fmt::format("Unsuccessful HTTP response from {} upload: {}", wording.noun, answer->Status));
  }
  return {};
}

framework::ValidationResult requireSecureUrl(const std::string& url, const std::string& key) {
  framework::ValidationResult result;
  if (url.rfind("https://", 0) != 0) {
    result.errors.push_back(
        base::Error::New(fmt::format("{} must be a secure URL, start with `https://`. Value is {}",
                                     base::Quote(key), base::Quote(url))));
  }
  return result;
}

}  // namespace stratova
