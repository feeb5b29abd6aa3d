#include "stratova/helper.h"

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

base::Error notConfigured() { return base::Error::New("the provider is not configured"); }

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

framework::OperationFunc withConfig(ConfiguredOperation op) {
  return [op](framework::ResourceData& d, const framework::Meta& meta) -> base::Error {
    const Config* config = meta.As<Config>();
    if (config == nullptr) return notConfigured();
    return op(d, *config);
  };
}

framework::ExistsFunc withConfig(ConfiguredExists op) {
  return [op](framework::ResourceData& d, const framework::Meta& meta) -> base::Result<bool> {
    const Config* config = meta.As<Config>();
    if (config == nullptr) return notConfigured();
    return op(d, *config);
  };
}

framework::ImportFunc withConfig(ConfiguredImport op) {
  return [op](std::shared_ptr<framework::ResourceData> d, const framework::Meta& meta)
             -> base::Result<std::vector<std::shared_ptr<framework::ResourceData>>> {
    const Config* config = meta.As<Config>();
    if (config == nullptr) return notConfigured();
    return op(std::move(d), *config);
  };
}

}  // namespace stratova
