// The provider configuration record and the configure function that builds it
// from the provider block, the environment and an optional netrc file.
//
// providerConfigure builds one Config per Configure call; the framework then
// hands it, read-only, to every operation, which reach the platform through
// `Api` and take time from `clock()`. Nothing changes a Config once
// providerConfigure has returned, so it is safe to share between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apiclient/http.h"
#include "apiclient/stratova.h"
#include "base/clock.h"
#include "base/environment.h"
#include "base/error.h"
#include "base/masked_secrets.h"

namespace framework {
class ResourceData;
class Meta;
}  // namespace framework

namespace stratova {

// The provider's version, named in the user agent of every platform request.
inline constexpr char kProviderVersion[] = "2.2.2";

// The environment and the outside world the provider takes (base/environment.h).
using base::Dependencies;
using base::Environment;

// The process environment. Its home directory is looked up once per process
// and then remembered.
const Environment& ProcessEnvironment();

// The process environment, the real clock and the system's random source.
Dependencies ProcessDependencies();

// The `delays` block as configured (framework defaults already applied).
struct DelaysBlock {
  std::optional<int64_t> PostAppCreateDelay;
  std::optional<int64_t> PostSpaceCreateDelay;
  std::optional<int64_t> PostDomainCreateDelay;
};

// What configure reads from the provider block (after the defaults taken from
// the environment): an unset or empty text is "".
struct ProviderSettings {
  std::string Email{};
  std::string APIKey{};
  std::string Headers{};
  std::string URL{};
  std::vector<DelaysBlock> Delays{};
};

// Reads the provider block through the framework's handle.
ProviderSettings settingsFromData(const framework::ResourceData& data);

struct Config {
  // Takes the clock and the random source of `deps`.
  explicit Config(const Dependencies& deps) : clock_(&deps.clock), random_(&deps.random) {}

  std::shared_ptr<const apiclient::Service> Api;
  std::string APIKey;
  bool DebugHTTP = false;
  std::string Email;
  // Shared with the authenticating transport; never changed after
  // initializeAPI.
  std::shared_ptr<apiclient::Header> Headers = std::make_shared<apiclient::Header>();
  // The API key and the configured header values, masked in every log line
  // for as long as a copy of the record lives; set by initializeAPI.
  std::shared_ptr<const base::SecretScope> Secrets;
  int64_t PostAppCreateDelay = 5;
  int64_t PostDomainCreateDelay = 5;
  int64_t PostSpaceCreateDelay = 5;
  std::string URL;

  // Copies `headers` (a JSON object of strings, stored under canonical
  // names), `url` and `delays` into the record.
  base::Error applySchema(const ProviderSettings& settings);
  base::Error applySchema(const framework::ResourceData& data);
  // Fills Email and APIKey from the netrc entry for URL's host (NETRC_PATH,
  // else the netrc file in the home directory), when one applies.
  base::Error applyNetrcFile(const Environment& env);
  // Builds Api: the authenticating transport with these credentials, headers
  // and debug switch over the retrying transport (on the record's clock and
  // random source), under a Service whose base URL is URL. Cannot fail.
  void initializeAPI();
  // The record for log lines, with the API key, the headers and a password in
  // the URL masked.
  std::string String() const;

  // The time of the operations: every wait, retry and sleep, and the
  // identifiers made of the time.
  base::Clock& clock() const { return *clock_; }
  // The randomness of the back-off of rate-limited requests.
  base::Random& random() const { return *random_; }

 private:
  base::Clock* clock_;    // not owned
  base::Random* random_;  // not owned
};

// A Config with an empty header map, all three delays 5, the clock and random
// source of `deps`, and DebugHTTP set from QV_LOG of its environment ("DEBUG"
// or "TRACE" in any case, or a value that is no level).
Config NewConfig(const Dependencies& deps);

// Every step of the configure function on plain inputs.
base::Result<std::shared_ptr<Config>> configure(const ProviderSettings& settings,
                                                const Dependencies& deps);

// The configure function of the provider definition.
base::Result<framework::Meta> providerConfigure(framework::ResourceData& data,
                                                const Dependencies& deps);

}  // namespace stratova
