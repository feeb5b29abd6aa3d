#include "stratova/config.h"

#include <cctype>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>
#include <nlohmann/json.hpp>

#include "apiclient/round_trip_with_retry_backoff.h"
#include "apiclient/transport.h"
#include "apiclient/url.h"
#include "base/bounded_json.h"
#include "base/format.h"
#include "base/log.h"
#include "formats/netrc.h"
#include "framework/resource.h"
#include "framework/resource_data.h"
#include "platform/build_target.h"
#include "platform/process.h"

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

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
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

// Headers that decide how the request itself travels: framing, the target
// host and the connection. Set from the configuration they would break every
// request (a Transfer-Encoding: chunked GET waits for a body for ever).
bool ControlsTheRequest(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "connection", "content-length", "expect",  "host",    "keep-alive",
      "proxy-connection", "te",       "trailer", "transfer-encoding", "upgrade"};
  const std::string lower = Lower(name);
  for (std::string_view n : kNames) {
    if (lower == n) return true;
  }
  return false;
}

// The first control character of `s` in words, or empty when it holds none. A
// horizontal tab is allowed where `allow_tab` says so: header values may hold
// it.
std::string ControlCharacter(std::string_view s, bool allow_tab) {
  for (unsigned char c : s) {
    if (c == '\t' && allow_tab) continue;
    if (c == '\r') return "a carriage return";
    if (c == '\n') return "a line feed";
    if (c == '\0') return "a NUL character";
    if (c < 0x20 || c == 0x7f) return fmt::format("the control character 0x{:02x}", c);
  }
  return "";
}

// Decodes the `headers` text: a JSON object whose members all hold strings.
base::Error DecodeHeaders(const std::string& text, apiclient::Header& out) {
  // The parser would quote what it last read: part of a header's value, a
  // token say.
  auto parsed = base::ParseBoundedJSON(text, "headers", base::SyntaxErrorText::kWithoutText);
  if (!parsed.ok()) return parsed.error();
  const nlohmann::json& doc = *parsed;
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
    // A line break would let one header smuggle in others; other control
    // characters make the request one that servers refuse or misread.
    if (std::string c = ControlCharacter(name, /*allow_tab=*/false); !c.empty()) {
      return base::Error::New("headers: the header name " + base::Quote(name) + " holds " + c);
    }
    if (ControlsTheRequest(name)) {
      return base::Error::New("headers: the header " + base::Quote(name) +
                              " cannot be configured: it controls how the request itself is "
                              "sent");
    }
    if (std::string c = ControlCharacter(v, /*allow_tab=*/true); !c.empty()) {
      return base::Error::New("headers: the value of header " + base::Quote(name) + " holds " + c);
    }
    headers.Set(name, v);
  }
  for (const auto& [name, values] : headers) out.SetValues(name, values);
  return {};
}

}  // namespace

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

  auto text = formats::ReadNetrcFile(path);
  if (!text.ok()) return text.error();
  if (!text->has_value()) return {};
  auto netrc = formats::ParseNetrc(**text);
  if (!netrc.ok()) {
    return base::Error::Wrap(
        "error parsing netrc file at " + base::Quote(path) + ": " + netrc.error().message(),
        netrc.error());
  }

  auto url = apiclient::ParseURL(URL);
  if (!url.ok()) return url.error();
  if (const formats::NetrcEntry* entry = netrc->Find(url->Host)) {
    Email = entry->Login;
    APIKey = entry->Password;
  }
  return {};
}

void Config::initializeAPI() {
  std::vector<std::string> secrets = {APIKey};
  for (const auto& [name, values] : *Headers) secrets.insert(secrets.end(), values.begin(), values.end());
  Secrets = std::make_shared<const base::SecretScope>(std::move(secrets));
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
  return base::FormatRecord({
      {"APIKey", "xxx"},
      {"Email", Email},
      {"URL", apiclient::RedactURL(URL)},
      {"Headers", "xxx"},
      {"DebugHTTP", DebugHTTP ? "true" : "false"},
      {"PostAppCreateDelay", std::to_string(PostAppCreateDelay)},
      {"PostDomainCreateDelay", std::to_string(PostDomainCreateDelay)},
      {"PostSpaceCreateDelay", std::to_string(PostSpaceCreateDelay)},
  });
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
