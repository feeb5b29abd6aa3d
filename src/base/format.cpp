/*
 * Turns values into message text by appending to a string. Quoting decodes one rune at a time and
 * either copies it, puts a backslash before it or hands it to the escape helpers. Durations and
 * UTC times share one fraction helper, which strips trailing zeros and passes back the whole part
 * for the caller to print.
 */
#include "base/format.h"

#include <cstdint>
#include <cstdio>

#include "base/unicode_print.h"
#include "base/utf8.h"

namespace base {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// Writes exactly `digits` hex digits, highest first, padding with zeros: 0xA0 with 4 digits shifts
// by 12, 8, 4 and 0 and gives "00a0".
void AppendHex(std::string& out, uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kLowerHex[(value >> shift) & 0xF]);
  }
}

void AppendEscapedRune(std::string& out, char32_t r) {
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < 0x20 || r == 0x7F) {
    out += "\\x";
    AppendHex(out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    AppendHex(out, r, 4);
  } else {
    out += "\\U";
    AppendHex(out, r, 8);
  }
}

// Writes `v` as decimal digits.
void AppendUint(std::string& out, uint64_t v) { out += std::to_string(v); }

// The fraction v / 10^prec as ".ddd" without trailing zeros (nothing when the
// fraction is zero); returns the integer part.
uint64_t AppendFraction(std::string& out, uint64_t v, int prec) {
  std::string digits;
  bool printed = false;
  for (int i = 0; i < prec; ++i) {
    const unsigned digit = static_cast<unsigned>(v % 10);
    // Digits come off the right end, so zeros are skipped until the first non-zero one and kept
    // after it. With v = 1500 and prec = 3 the digits are 0, 0, 5: ".5" is written and 1 returned.
    printed = printed || digit != 0;
    if (printed) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (printed) {
    out.push_back('.');
    out += digits;
  }
  return v;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  while (!text.empty()) {
    const DecodedRune d = DecodeRune(text);
    // Width 0 marks bytes that don't decode. Only one byte is escaped before decoding resumes, so
    // the pair C0 AF comes out as \xc0\xaf. The cast to unsigned char keeps a high byte from being
    // sign-extended.
    if (d.width == 0) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    if (d.rune == '"' || d.rune == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(d.rune));
    } else if (IsPrintableRune(d.rune)) {
      // Copies the original bytes rather than encoding the rune again.
      out.append(text.substr(0, d.width));
    } else {
      AppendEscapedRune(out, d.rune);
    }
    text.remove_prefix(d.width);
  }
  out.push_back('"');
  return out;
}

std::string FormatList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += items[i];
  }
  out.push_back(']');
  return out;
}

std::string FormatRecord(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out = "{";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += fields[i].first;
    out.push_back(':');
    out += fields[i].second;
  }
  out.push_back('}');
  return out;
}

std::string FormatDuration(Duration d) {
  const int64_t ns = d.count();
  if (ns == 0) return "0s";
  const bool negative = ns < 0;
  // Unsigned negation keeps the most negative value exact.
  uint64_t u = negative ? ~static_cast<uint64_t>(ns) + 1 : static_cast<uint64_t>(ns);

  std::string out;
  if (negative) out.push_back('-');
  constexpr uint64_t kSecond = 1'000'000'000;
  if (u < kSecond) {
    // Below a second the largest unit that keeps an integer part is used: 1.5µs, 100ms.
    const char* unit;
    int prec;
    if (u < 1'000) {
      unit = "ns";
      prec = 0;
    } else if (u < 1'000'000) {
      // The micro sign is U+00B5, not the Greek letter mu, which looks alike but would compare
      // unequal.
      unit = "\u00b5s";
      prec = 3;
    } else {
      unit = "ms";
      prec = 6;
    }
    std::string fraction;
    const uint64_t whole = AppendFraction(fraction, u, prec);
    AppendUint(out, whole);
    out += fraction;
    out += unit;
    return out;
  }

  std::string fraction;
  // Splits nanoseconds into whole seconds and a fraction: 1500000000 leaves ".5" in `fraction` and
  // 1 in `secs`.
  uint64_t secs = AppendFraction(fraction, u, 9);
  const uint64_t hours = secs / 3600;
  const uint64_t minutes = (secs / 60) % 60;
  secs %= 60;
  // Hours are the largest unit: days differ in length.
  if (hours > 0) {
    AppendUint(out, hours);
    out.push_back('h');
  }
  // Minutes appear even when zero once hours are shown, so 26 hours reads "26h0m0s".
  if (hours > 0 || minutes > 0) {
    AppendUint(out, minutes);
    out.push_back('m');
  }
  AppendUint(out, secs);
  out += fraction;
  out.push_back('s');
  return out;
}

std::string FormatUTCTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns_since_epoch = duration_cast<nanoseconds>(t.time_since_epoch());
  // Rounds toward the past, not toward zero, so the time within the day is never negative: -1 ns
  // falls on 1969-12-31 at 23:59:59.999999999.
  const auto day = floor<days>(sys_time<nanoseconds>(ns_since_epoch));
  const year_month_day ymd{day};
  const auto within_day = sys_time<nanoseconds>(ns_since_epoch) - day;
  const hh_mm_ss<nanoseconds> hms{within_day};

  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  std::string out = buf;
  // Subseconds stay below 10^9, so the returned whole part is 0 and can be ignored.
  AppendFraction(out, static_cast<uint64_t>(hms.subseconds().count()), 9);
  out += " +0000 UTC";
  return out;
}

}  // namespace base
