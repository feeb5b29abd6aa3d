// Start-up decisions taken from the host's environment: the protocol version
// and the range of ports to listen on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace plugin {

// The protocol versions this plug-in serves, highest first.
inline constexpr int kProtocolVersionGrpc = 5;
inline constexpr int kProtocolVersionLegacy = 4;

// Picks the highest plug-in version the host accepts; the host's list is the
// comma-separated `host_versions` (no blanks trimmed). Pieces that are not
// decimal integers are skipped after `report_invalid` receives
// "server sent invalid plugin version %q". No match, or no list, gives 4.
int NegotiateProtocolVersion(std::string_view host_versions,
                             const std::function<void(const std::string&)>& report_invalid);

// Reads a port variable's text ("" gives 0). The error text is the parser's
// message, e.g. `strconv.ParseInt: parsing "x": invalid syntax`.
base::Result<int64_t> ParsePortValue(std::string_view text);

struct PortRange {
  int64_t min = 0;
  int64_t max = 0;
};

// Both port variables with the listener's messages: "Couldn't get value from
// PLUGIN_MIN_PORT: %v", "... PLUGIN_MAX_PORT: %v" and "ENV_MIN_PORT value of %d
// is greater than PLUGIN_MAX_PORT value of %d".
base::Result<PortRange> ReadPortRange(std::string_view min_text, std::string_view max_text);

}  // namespace plugin
