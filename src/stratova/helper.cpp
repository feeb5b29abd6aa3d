#include "stratova/helper.h"

#include <algorithm>
#include <chrono>

#include "base/log.h"
#include "framework/resource_data.h"
#include "stratova/config.h"

namespace stratova {
namespace {

// The text attribute `key` when set and non-empty, logged as "<label>: <value>".
std::string getNonEmpty(const framework::ResourceData& d, const char* key, const char* label) {
  auto [value, ok] = d.GetOk(key);
  if (!ok) return "";
  const std::string& text = value.AsString();
  if (!text.empty()) base::Logf("[DEBUG] {}: {}", label, text);
  return text;
}

}  // namespace

std::string buildCompositeID(std::string_view first, std::string_view second) {
  std::string id(first);
  id += ':';
  id += second;
  return id;
}

base::Result<std::pair<std::string, std::string>> parseCompositeID(std::string_view id) {
  const size_t colon = id.find(':');
  if (colon == std::string_view::npos) {
    return base::Error::New(
        "error: Import composite ID requires two parts separated by colon, eg x:y");
  }
  return std::pair<std::string, std::string>(id.substr(0, colon), id.substr(colon + 1));
}

std::string getAppName(const framework::ResourceData& d) {
  return getNonEmpty(d, "app", "App name");
}

std::string getAppId(const framework::ResourceData& d) {
  return getNonEmpty(d, "app_id", "App id name");
}

std::string getEmail(const framework::ResourceData& d) { return getNonEmpty(d, "email", "Email"); }

std::string nameUnlessHeldID(std::string_view held, const apiclient::IDName& reported) {
  if (!held.empty() && held == reported.ID) return std::string(held);
  return reported.Name;
}

base::Result<apiclient::App> doesStratovaAppExist(std::string_view app_name_or_id,
                                                  const apiclient::Service& client) {
  auto app = client.AppInfo(app_name_or_id);
  if (!app.ok()) {
    // The cause goes to the log only: callers report one message whatever
    // went wrong.
    base::Log(app.error().message());
    return base::Error::New("[ERROR] Your app does not exist");
  }
  return app;
}

void sleepPostCreateDelay(const Config& config, int64_t seconds) {
  // The clock's duration counts nanoseconds in 64 bits: whole seconds beyond
  // its range would overflow, so a longer delay is slept in the longest parts
  // the duration holds.
  constexpr int64_t kLongestPart =
      std::chrono::duration_cast<std::chrono::seconds>(base::Duration::max()).count();
  while (seconds > 0) {
    const int64_t part = std::min(seconds, kLongestPart);
    config.clock().SleepFor(std::chrono::seconds(part));
    seconds -= part;
  }
}

}  // namespace stratova
