// The provider definition that the entry serves: the schema of the provider's
// configuration block, the registry of resource and data-source types, and the
// configure function.
#pragma once

#include <memory>

namespace framework {
struct Provider;
}

namespace stratova {

// The platform's public API endpoint, used when neither `url` nor
// STRATOVA_API_URL says otherwise.
inline constexpr const char* kDefaultAPIURL = "https://api.stratova.com";

// Builds the definition. Performs no input or output.
std::shared_ptr<const framework::Provider> Provider();

}  // namespace stratova
