// The provider definition that the entry serves.
#pragma once

#include <memory>

namespace framework {
struct Provider;
}

namespace stratova {

// Builds the definition: configuration schema, registry of types, configure
// function. Performs no input or output.
std::shared_ptr<const framework::Provider> Provider();

}  // namespace stratova
