// The provider definition that the entry serves: the schema of the provider's
// configuration block, the registry of resource and data-source types, and the
// configure function.
#pragma once

#include <memory>

namespace framework {
struct Provider;
}

namespace base {
struct Dependencies;
}

namespace stratova {

// The platform's public API endpoint, used when neither `url` nor
// STRATOVA_API_URL says otherwise.
inline constexpr const char* kDefaultAPIURL = "https://api.stratova.com";

// Builds the definition for this process: its environment, the real clock and
// the system's random source. Performs no input or output.
std::shared_ptr<const framework::Provider> Provider();

// The same over the given outside world: the schema's environment defaults
// and configure read `deps.environment`, and every Config it configures
// carries `deps.clock` and `deps.random`. For tests that run the provider in
// their own process on a fake clock; everything `deps` refers to must outlive
// the definition.
std::shared_ptr<const framework::Provider> Provider(const base::Dependencies& deps);

}  // namespace stratova
