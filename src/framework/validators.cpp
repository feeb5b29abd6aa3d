#include "framework/validators.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "base/format.h"
#include "framework/value.h"

namespace framework {
namespace {

ValidationResult Fail(std::string message) {
  ValidationResult r;
  r.errors.push_back(base::Error::New(std::move(message)));
  return r;
}

// Has to hold before a rule calls AsString().
bool IsString(const Value& v) { return v.type().kind() == Kind::kString; }

// Changes A to Z alone and ignores the locale; the bytes of multi-byte UTF-8 characters pass
// through as they are.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // Equal sizes are needed before the loop, which uses one index for both strings.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// --- Addresses -------------------------------------------------------------
// Parsing accepts what the platform's own tooling accepts: dotted IPv4 with
// four decimal fields and no leading zeros, and IPv6 with at most one "::" and
// an optional trailing dotted IPv4, without a zone.

using Bytes16 = std::array<uint8_t, 16>;

struct Address {
  Bytes16 bytes{};  // IPv4 in the last four bytes
  bool is4 = false;
};

// Reads the text in one pass, storing a field at each dot and the last one after the loop.
std::optional<std::array<uint8_t, 4>> ParseIPv4(std::string_view s) {
  std::array<uint8_t, 4> out{};
  int field = 0;
  int value = 0;
  int digits = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      // A zero may stand alone but not be followed by a digit: "010" fails at its second
      // character.
      if (digits == 1 && value == 0) return std::nullopt;  // leading zero
      value = value * 10 + (c - '0');
      ++digits;
      // Checking after each digit also keeps value small, so a long run of digits cannot overflow
      // it.
      if (value > 255) return std::nullopt;
    } else if (c == '.') {
      // Refuses an empty field, a dot at the end and a fourth dot. The last also keeps the index
      // into out within range.
      if (digits == 0 || i + 1 == s.size() || field == 3) return std::nullopt;
      out[static_cast<size_t>(field++)] = static_cast<uint8_t>(value);
      value = 0;
      digits = 0;
    } else {
      return std::nullopt;
    }
  }
  // Three dots must have been seen: "10.0.0" ends with field at 2 and fails.
  if (field != 3 || digits == 0) return std::nullopt;
  out[3] = static_cast<uint8_t>(value);
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Consumes s from the front, two bytes per group, and remembers where "::" stood. The groups after
// it are first stored without a gap and moved to the end once their number is known.
std::optional<Bytes16> ParseIPv6(std::string_view s) {
  Bytes16 ip{};
  int ellipsis = -1;  // byte offset where "::" stands
  size_t i = 0;       // bytes filled
  // A leading "::" is taken here because the loop expects a hex digit at the start of a group.
  // That is also why a single leading colon fails.
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) return ip;
  }
  while (i < 16) {
    size_t off = 0;
    uint32_t acc = 0;
    while (off < s.size() && HexDigit(s[off]) >= 0) {
      // A fifth digit is refused, so acc fits the two bytes it is stored in.
      if (off == 4) return std::nullopt;
      acc = (acc << 4) | static_cast<uint32_t>(HexDigit(s[off]));
      ++off;
    }
    if (off == 0) return std::nullopt;
    if (off < s.size() && s[off] == '.') {
      // A dotted tail fills four bytes. Without "::" it must begin at byte 12; with it, any place
      // that leaves room will do. The digits read so far as hex are discarded, and ParseIPv4
      // starts again at the beginning of the group.
      if ((ellipsis < 0 && i != 12) || i + 4 > 16) return std::nullopt;
      const auto v4 = ParseIPv4(s);
      if (!v4) return std::nullopt;
      for (size_t k = 0; k < 4; ++k) ip[i + k] = (*v4)[k];
      i += 4;
      s = {};
      break;
    }
    ip[i] = static_cast<uint8_t>(acc >> 8);
    ip[i + 1] = static_cast<uint8_t>(acc);
    i += 2;
    s.remove_prefix(off);
    if (s.empty()) break;
    // Another group must follow a colon, so "1:" fails here.
    if (s[0] != ':' || s.size() == 1) return std::nullopt;
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return std::nullopt;
      ellipsis = static_cast<int>(i);
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  // Text left after 16 bytes means too many groups, such as the "9" in "1:2:3:4:5:6:7:8:9".
  if (!s.empty()) return std::nullopt;
  if (i < 16) {
    if (ellipsis < 0) return std::nullopt;
    const size_t n = 16 - i;
    const size_t e = static_cast<size_t>(ellipsis);
    // Moves the groups after "::" to the end. For "1::2", i is 4, e is 2 and n is 12, so bytes 2
    // and 3 go to 14 and 15. Copying from the back keeps overlapping ranges intact.
    for (size_t j = i; j-- > e;) ip[j + n] = ip[j];
    // Clears the gap, which may still hold the old copies of the moved bytes.
    for (size_t j = e; j < e + n; ++j) ip[j] = 0;
  } else if (ellipsis >= 0) {
    return std::nullopt;  // "::" must stand for at least one zero field
  }
  return ip;
}

std::optional<Address> ParseAddress(std::string_view s) {
  for (char c : s) {
    if (c == '.') {
      const auto v4 = ParseIPv4(s);
      if (!v4) return std::nullopt;
      Address a;
      a.is4 = true;
      a.bytes[10] = a.bytes[11] = 0xFF;
      for (size_t k = 0; k < 4; ++k) a.bytes[12 + k] = (*v4)[k];
      return a;
    }
    if (c == ':') {
      const auto v6 = ParseIPv6(s);
      if (!v6) return std::nullopt;
      return Address{*v6, false};
    }
    if (c == '%') return std::nullopt;
  }
  return std::nullopt;
}

// True when the 16 bytes hold an IPv4 address (IPv4-mapped form).
bool HoldsIPv4(const Bytes16& b) {
  for (size_t k = 0; k < 10; ++k) {
    if (b[k] != 0) return false;
  }
  return b[10] == 0xFF && b[11] == 0xFF;
}

std::string FormatAddress(const Bytes16& b) {
  if (HoldsIPv4(b)) {
    return std::to_string(b[12]) + "." + std::to_string(b[13]) + "." + std::to_string(b[14]) + "." +
           std::to_string(b[15]);
  }
  // The longest run of zero fields (the first of equal runs) becomes "::",
  // but never a single field.
  int run_start = -1;
  int run_end = -1;
  for (int k = 0; k < 16; k += 2) {
    int j = k;
    while (j < 16 && b[static_cast<size_t>(j)] == 0 && b[static_cast<size_t>(j) + 1] == 0) j += 2;
    // The strict comparison keeps the first of two equal runs. After a new longest run k jumps to
    // its end, and the loop's step then skips the nonzero field there.
    if (j > k && j - k > run_end - run_start) {
      run_start = k;
      run_end = j;
      k = j;
    }
  }
  // A run is measured in bytes, so 2 is a single field. Resetting both to -1 means no k matches
  // below, and "1:0:2:3:4:5:6:7" keeps its 0.
  if (run_end - run_start <= 2) run_start = run_end = -1;

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int k = 0; k < 16; k += 2) {
    if (k == run_start) {
      out += "::";
      // The loop adds 2, so the next field handled is the one at run_end.
      k = run_end - 2;
      continue;
    }
    // No colon is added after "::", which already ends in one.
    if (!out.empty() && out.back() != ':') out.push_back(':');
    const unsigned field =
        (unsigned{b[static_cast<size_t>(k)]} << 8) | b[static_cast<size_t>(k) + 1];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (field >> shift) & 0xF;
      // Skips leading zeros but writes the last digit regardless: 0x0db8 becomes "db8" and 0
      // becomes "0".
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
  }
  return out;
}

struct Network {
  std::string canonical;  // network address and prefix length, as it should be written
  int prefix_length = 0;
};

// Parses "address/prefix" and names the network it lies in.
std::optional<Network> ParseCIDR(std::string_view s) {
  const size_t slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::optional<Address> addr = ParseAddress(s.substr(0, slash));
  if (!addr) return std::nullopt;
  const std::string_view prefix = s.substr(slash + 1);
  const int bits = addr->is4 ? 32 : 128;
  if (prefix.empty()) return std::nullopt;
  int n = 0;
  for (char c : prefix) {
    // A second slash lands in prefix and is refused here. Leading zeros pass: "08" gives 8, and
    // the text then differs from the canonical "/8".
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
    // Testing after each digit stops long prefixes before n can overflow.
    if (n > bits) return std::nullopt;
  }

  // Mask in the 128-bit space; an IPv4 prefix covers the last 32 bits.
  const int mask_bits = addr->is4 ? n + 96 : n;
  Bytes16 net = addr->bytes;
  for (int k = 0; k < 16; ++k) {
    // Gives the number of network bits in byte k. With mask_bits 20, byte 2 keeps 4: 0xFF00 >> 4
    // is 0x0FF0, and its low byte 0xF0 is the mask.
    const int keep = std::clamp(mask_bits - k * 8, 0, 8);
    const auto mask = static_cast<uint8_t>(0xFF00 >> keep);
    net[static_cast<size_t>(k)] &= mask;
  }
  if (addr->is4) {
    for (size_t k = 0; k < 10; ++k) net[k] = 0;
    net[10] = net[11] = 0xFF;
  }
  // A network that still holds an IPv4 address is written in IPv4 form with
  // its prefix counted within the last 32 bits.
  const int written = HoldsIPv4(net) ? mask_bits - 96 : mask_bits;
  // The written prefix cannot be negative: with fewer than 96 mask bits the 0xFF marker bytes are
  // cut, and the network no longer counts as IPv4.
  return Network{FormatAddress(net) + "/" + std::to_string(written), n};
}

}  // namespace

ValidateFunc IntAtLeast(int64_t min) {
  return [min](const Value& value, const std::string& key) -> ValidationResult {
    if (!value.IsKnown()) return {};
    // A whole number beyond the 64-bit range would compare saturated.
    if (value.type().kind() != Kind::kNumber || !value.AsNumber().IsInt()) {
      return Fail("expected type of " + key + " to be integer");
    }
    const int64_t v = value.AsInt();
    if (v < min) {
      return Fail("expected " + key + " to be at least (" + std::to_string(min) + "), got " +
                  std::to_string(v));
    }
    return {};
  };
}

ValidateFunc StringLenBetween(int64_t min, int64_t max) {
  return [min, max](const Value& value, const std::string& key) -> ValidationResult {
    if (!value.IsKnown()) return {};
    if (!IsString(value)) return Fail("expected type of " + key + " to be string");
    const std::string& s = value.AsString();
    // The signed cast makes both comparisons signed, so a negative min behaves as an ordinary
    // lower bound.
    const auto len = static_cast<int64_t>(s.size());
    if (len < min || len > max) {
      return Fail("expected length of " + key + " to be in the range (" + std::to_string(min) +
                  " - " + std::to_string(max) + "), got " + s);
    }
    return {};
  };
}

ValidateFunc StringMatch(const std::string& pattern, std::string message) {
  RE2::Options options;
  options.set_log_errors(false);
  // Compiles the pattern once, when the rule is made. RE2 objects cannot be copied, so copies of
  // the rule share this one. Logging is off because a bad pattern is reported through the result.
  auto re = std::make_shared<const RE2>(pattern, options);
  return [re, message = std::move(message)](const Value& value,
                                            const std::string& key) -> ValidationResult {
    if (!value.IsKnown()) return {};
    if (!IsString(value)) return Fail("expected type of " + key + " to be string");
    if (!re->ok()) {
      // A declaration mistake; say so rather than pass or reject silently.
      return Fail("invalid regular expression " + base::Quote(re->pattern()) + " for " + key +
                  ": " + re->error());
    }
    const std::string& s = value.AsString();
    if (RE2::PartialMatch(s, *re)) return {};
    if (!message.empty()) return Fail("invalid value for " + key + " (" + message + ")");
    return Fail("expected value of " + key + " to match regular expression " +
                base::Quote(re->pattern()) + ", got " + s);
  };
}

ValidateFunc StringInSlice(std::vector<std::string> valid, bool ignore_case) {
  return [valid = std::move(valid), ignore_case](const Value& value,
                                                 const std::string& key) -> ValidationResult {
    if (!value.IsKnown()) return {};
    if (!IsString(value)) return Fail("expected type of " + key + " to be string");
    const std::string& s = value.AsString();
    // With an empty list no candidate matches, so every known string is refused.
    for (const std::string& candidate : valid) {
      if (s == candidate || (ignore_case && EqualsIgnoringCase(s, candidate))) return {};
    }
    return Fail("expected " + key + " to be one of " + base::FormatList(valid) + ", got " + s);
  };
}

ValidateFunc CIDRNetwork(int min, int max) {
  return [min, max](const Value& value, const std::string& key) -> ValidationResult {
    if (!value.IsKnown()) return {};
    if (!IsString(value)) return Fail("expected type of " + key + " to be string");
    const std::string& s = value.AsString();
    const std::optional<Network> net = ParseCIDR(s);
    if (!net) {
      return Fail("expected " + key + " to contain a valid Value, got: " + s +
                  " with err: invalid CIDR address: " + s);
    }
    ValidationResult r;
    if (s != net->canonical) {
      r.errors.push_back(base::Error::New("expected " + key +
                                          " to contain a valid network Value, expected " +
                                          net->canonical + ", got " + s));
    }
    // Judged even when the text was not canonical, so one value can give two errors.
    if (net->prefix_length < min || net->prefix_length > max) {
      r.errors.push_back(base::Error::New(
          "expected " + base::Quote(key) + " to contain a network Value with between " +
          std::to_string(min) + " and " + std::to_string(max) +
          " significant bits, got: " + std::to_string(net->prefix_length)));
    }
    return r;
  };
}

// A failing rule does not stop the ones after it, so the user sees all the problems at once. An
// empty list of rules accepts everything.
ValidateFunc All(std::vector<ValidateFunc> rules) {
  return
      [rules = std::move(rules)](const Value& value, const std::string& key) -> ValidationResult {
        ValidationResult all;
        for (const ValidateFunc& rule : rules) {
          ValidationResult r = rule(value, key);
          all.warnings.insert(all.warnings.end(), r.warnings.begin(), r.warnings.end());
          all.errors.insert(all.errors.end(), r.errors.begin(), r.errors.end());
        }
        return all;
      };
}

}  // namespace framework
