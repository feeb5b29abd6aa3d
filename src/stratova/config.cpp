#include "stratova/config.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "apiclient/round_trip_with_retry_backoff.h"
#include "apiclient/transport.h"
#include "apiclient/url.h"
#include "base/format.h"
#include "base/log.h"
#include "framework/resource.h"
#include "framework/resource_data.h"
#include "platform/build_target.h"
#include "platform/process.h"
#include "stratova/netrc.h"

namespace stratova {
namespace {

class ProcessEnv : public Environment {
 public:
  std::string Get(const char* name) const override { return platform::GetEnv(name); }

  base::Result<std::string> HomeDir() const override {
    std::call_once(once_, [this] { home_.emplace(Environment::HomeDir()); });
    return *home_;
  }

 private:
  mutable std::once_flag once_;
  mutable std::optional<base::Result<std::string>> home_;
};

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

const char* JSONKind(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    default: return "number";
  }
}

bool HoldsLineBreak(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Decodes the `headers` text: a JSON object whose members all hold strings.
base::Error DecodeHeaders(const std::string& text, apiclient::Header& out) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return base::Error::New(e.what());
  }
  if (!doc.is_object()) {
    return base::Error::New(std::string("json: cannot unmarshal ") + JSONKind(doc) +
                            " into an object of header strings");
  }
  apiclient::Header headers;
  for (const auto& [name, value] : doc.items()) {
    if (!value.is_string()) {
      return base::Error::New(std::string("json: cannot unmarshal ") + JSONKind(value) +
                              " into the header value of " + base::Quote(name));
    }
    const std::string v = value.get<std::string>();
    // A line break would let one header smuggle in others.
    if (HoldsLineBreak(name)) {
      return base::Error::New("headers: the header name " + base::Quote(name) +
                              " holds a carriage return, line feed or NUL character");
    }
    if (HoldsLineBreak(v)) {
      return base::Error::New("headers: the value of header " + base::Quote(name) +
                              " holds a carriage return, line feed or NUL character");
    }
    headers.Set(name, v);
  }
  for (const auto& [name, values] : headers) out.SetValues(name, values);
  return {};
}

std::string_view BoolText(bool b) { return b ? "true" : "false"; }

}  // namespace

base::Result<std::string> Environment::HomeDir() const {
  if (std::string home = Get("HOME"); !home.empty()) return home;
  if (std::string profile = Get("USERPROFILE"); !profile.empty()) return profile;
  const std::string drive = Get("HOMEDRIVE");
  const std::string path = Get("HOMEPATH");
  if (!drive.empty() && !path.empty()) return drive + path;
  return base::Error::New("HOMEDRIVE, HOMEPATH, or USERPROFILE are blank");
}

const Environment& ProcessEnvironment() {
  static const ProcessEnv env;
  return env;
}

Dependencies ProcessDependencies() {
  return Dependencies{ProcessEnvironment(), base::RealClock(), base::RealRandom()};
}

ProviderSettings settingsFromData(const framework::ResourceData& data) {
  ProviderSettings s;
  s.Email = data.GetString("email");
  s.APIKey = data.GetString("api_key");
  s.Headers = data.GetString("headers");
  s.URL = data.GetString("url");
  const int64_t count = data.GetInt("delays.#");
  for (int64_t i = 0; i < count; ++i) {
    const std::string prefix = "delays." + std::to_string(i) + ".";
    // The framework has inserted the schema's defaults, so each delay is
    // present as an integer.
    s.Delays.push_back(DelaysBlock{
        .PostAppCreateDelay = data.GetInt(prefix + "post_app_create_delay"),
        .PostSpaceCreateDelay = data.GetInt(prefix + "post_space_create_delay"),
        .PostDomainCreateDelay = data.GetInt(prefix + "post_domain_create_delay"),
    });
  }
  return s;
}

Config NewConfig(const Dependencies& deps) {
  Config c(deps);
  const std::string level = deps.environment.Get("QV_LOG");
  if (!level.empty()) {
    const std::string upper = Upper(level);
    const bool valid = upper == "TRACE" || upper == "DEBUG" || upper == "INFO" ||
                       upper == "WARN" || upper == "ERROR";
    if (!valid) {
      base::Log("[WARN] Invalid log level: " + base::Quote(level) +
                ". Defaulting to level: TRACE. Valid levels are: [TRACE DEBUG INFO WARN ERROR]");
    }
    c.DebugHTTP = !valid || upper == "TRACE" || upper == "DEBUG";
  }
  return c;
}

base::Error Config::applySchema(const ProviderSettings& settings) {
  if (!settings.Headers.empty()) {
    if (auto err = DecodeHeaders(settings.Headers, *Headers)) return err;
  }
  if (!settings.URL.empty()) URL = settings.URL;
  if (!settings.Delays.empty()) {
    if (settings.Delays.size() > 1) {
      return base::Error::New("Provider configuration error: only 1 delays config is permitted");
    }
    const DelaysBlock& d = settings.Delays.front();
    if (d.PostAppCreateDelay) PostAppCreateDelay = *d.PostAppCreateDelay;
    if (d.PostSpaceCreateDelay) PostSpaceCreateDelay = *d.PostSpaceCreateDelay;
    if (d.PostDomainCreateDelay) PostDomainCreateDelay = *d.PostDomainCreateDelay;
  }
  return {};
}

base::Error Config::applySchema(const framework::ResourceData& data) {
  return applySchema(settingsFromData(data));
}

base::Error Config::applyNetrcFile(const Environment& env) {
  std::string path = env.Get("NETRC_PATH");
  if (path.empty()) {
    auto home = env.HomeDir();
    if (!home.ok()) return home.error();
    path = (std::filesystem::path(*home) / platform::kNetrcFileName).string();
  }

  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    return base::Error::New("stat " + path + ": " + ec.message());
  }
  if (std::filesystem::is_directory(status)) return {};

  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return base::Error::New("open " + path + ": " +
                            (errno != 0 ? std::strerror(errno) : "cannot read the file"));
  }
  std::stringstream text;
  text << in.rdbuf();
  auto netrc = ParseNetrc(text.str());
  if (!netrc.ok()) {
    return base::Error::Wrap(
        "error parsing netrc file at " + base::Quote(path) + ": " + netrc.error().message(),
        netrc.error());
  }

  auto url = apiclient::ParseURL(URL);
  if (!url.ok()) return url.error();
  if (const NetrcEntry* entry = netrc->Find(url->Host)) {
    Email = entry->Login;
    APIKey = entry->Password;
  }
  return {};
}

void Config::initializeAPI() {
  auto transport = std::make_shared<apiclient::Transport>();
  transport->Username = Email;
  transport->Password = APIKey;
  transport->UserAgent =
      apiclient::DefaultUserAgent() + " quorvane-provider-stratova/" + kProviderVersion;
  transport->AdditionalHeaders = Headers;
  transport->Debug = DebugHTTP;
  transport->Next =
      std::make_shared<apiclient::RoundTripWithRetryBackoff>(nullptr, clock(), random());
  auto service = std::make_shared<apiclient::Service>(transport);
  service->URL = URL;
  Api = std::move(service);
  base::Log("[INFO] Stratova Client configured for user: " + Email);
}

std::string Config::String() const {
  return "{APIKey:xxx Email:" + Email + " URL:" + URL +
         " Headers:xxx DebugHTTP:" + std::string(BoolText(DebugHTTP)) +
         " PostAppCreateDelay:" + std::to_string(PostAppCreateDelay) +
         " PostDomainCreateDelay:" + std::to_string(PostDomainCreateDelay) +
         " PostSpaceCreateDelay:" + std::to_string(PostSpaceCreateDelay) + "}";
}

base::Result<std::shared_ptr<Config>> configure(const ProviderSettings& settings,
                                                const Dependencies& deps) {
  base::Log("[INFO] Initializing Stratova provider");
  auto config = std::make_shared<Config>(NewConfig(deps));
  if (auto err = config->applySchema(settings)) return err;
  if (auto err = config->applyNetrcFile(deps.environment)) return err;
  if (!settings.Email.empty()) config->Email = settings.Email;
  if (!settings.APIKey.empty()) config->APIKey = settings.APIKey;
  config->initializeAPI();
  base::Log("[DEBUG] Stratova provider initialized: " + config->String() + "\n");
  return config;
}

base::Result<framework::Meta> providerConfigure(framework::ResourceData& data,
                                                const Dependencies& deps) {
  auto config = configure(settingsFromData(data), deps);
  if (!config.ok()) return config.error();
  return framework::Meta::Of<Config>(std::shared_ptr<const Config>(std::move(*config)));
}

}  // namespace stratova
