/*
 * Turns the host's text settings into a protocol version and a port range. Both go through one
 * strict decimal parser that tells bad syntax from a value out of range. A bad version piece is
 * reported and skipped, while a bad port fails the whole range.
 */
#include "plugin/negotiation.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "base/format.h"

namespace plugin {
namespace {

// Decimal integer with an optional sign and nothing else, as the host writes them.
enum class ParseFailure { kNone, kSyntax, kRange };

// `min` and `max` are inclusive, and `*out` is written only on success. A lone sign or a blank
// anywhere is a syntax error.
ParseFailure ParseDecimal(std::string_view text, int64_t min, int64_t max, int64_t* out) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return ParseFailure::kSyntax;
  }
  // Accumulate as a negative number so that the most negative value fits.
  int64_t value = 0;
  for (char c : digits) {
    const int d = c - '0';
    // Division truncates toward zero, which gives the exact bound. With `value` at
    // -922337203685477580, a next digit 8 passes and yields INT64_MIN, while 9 makes the bound
    // -922337203685477579 and fails.
    if (value < (INT64_MIN + d) / 10) return ParseFailure::kRange;
    value = value * 10 - d;
  }
  if (!negative) {
    // INT64_MIN has no positive counterpart, so negating it would overflow.
    if (value == INT64_MIN) return ParseFailure::kRange;
    value = -value;
  }
  if (value < min || value > max) return ParseFailure::kRange;
  *out = value;
  return ParseFailure::kNone;
}

}  // namespace

int NegotiateProtocolVersion(std::string_view host_versions,
                             const std::function<void(const std::string&)>& report_invalid) {
  std::vector<int64_t> host;
  if (!host_versions.empty()) {
    size_t start = 0;
    for (;;) {
      const size_t comma = host_versions.find(',', start);
      std::string_view piece = host_versions.substr(start, comma == std::string_view::npos
                                                               ? std::string_view::npos
                                                               : comma - start);
      int64_t v = 0;
      if (ParseDecimal(piece, INT64_MIN, INT64_MAX, &v) == ParseFailure::kNone) {
        host.push_back(v);
      } else {
        report_invalid(fmt::format("server sent invalid plugin version {}", base::Quote(piece)));
      }
      // Tested after the piece is handled, so a trailing comma yields one last empty piece, which
      // is reported as invalid.
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  // Our order decides, not the host's: "4,5" gives 5.
  for (int version : {kProtocolVersionGrpc, kProtocolVersionLegacy}) {
    if (std::find(host.begin(), host.end(), version) != host.end()) return version;
  }
  return kProtocolVersionLegacy;
}

// The limits are those of a signed 32-bit integer, not of port numbers, so "-1" is accepted.
base::Result<int64_t> ParsePortValue(std::string_view text) {
  if (text.empty()) return int64_t{0};
  int64_t value = 0;
  switch (ParseDecimal(text, INT32_MIN, INT32_MAX, &value)) {
    case ParseFailure::kNone:
      return value;
    case ParseFailure::kSyntax:
      return base::Error::New(
          fmt::format("strconv.ParseInt: parsing {}: invalid syntax", base::Quote(text)));
    case ParseFailure::kRange:
      break;
  }
  return base::Error::New(
      fmt::format("strconv.ParseInt: parsing {}: value out of range", base::Quote(text)));
}

base::Result<PortRange> ReadPortRange(std::string_view min_text, std::string_view max_text) {
  auto min = ParsePortValue(min_text);
  if (!min.ok()) {
    return base::Error::New("Couldn't get value from PLUGIN_MIN_PORT: " + min.error().message());
  }
  auto max = ParsePortValue(max_text);
  if (!max.ok()) {
    return base::Error::New("Couldn't get value from PLUGIN_MAX_PORT: " + max.error().message());
  }
  // Equal bounds pass. An empty maximum counts as 0, so a minimum of 5000 alone is an error.
  if (*max < *min) {
    return base::Error::New(fmt::format(
        "ENV_MIN_PORT value of {} is greater than PLUGIN_MAX_PORT value of {}", *min, *max));
  }
  return PortRange{*min, *max};
}

}  // namespace plugin
