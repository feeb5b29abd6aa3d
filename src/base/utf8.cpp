/*
 * Decodes UTF-8 strictly and repairs text with that decoder. The repair loop copies a well-formed
 * sequence whole; on a width of 0 it replaces a single byte and tries again at the next one, so
 * valid text after a bad byte is kept.
 */
#include "base/utf8.h"

namespace base {

DecodedRune DecodeRune(std::string_view s) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  size_t width;
  // Only the second byte's range depends on the first. E0 needs at least A0 and F0 at least 90, or
  // the form is overlong; ED allows at most 9F, which bars surrogates, and F4 at most 8F, which
  // ends at U+10FFFF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0, 0};
  }
  if (s.size() < width) return {0, 0};
  if (byte(1) < lo || byte(1) > hi) return {0, 0};
  for (size_t i = 2; i < width; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return {0, 0};
  }
  // The mask keeps the first byte's payload bits. For C3 A9, 0x7F >> 2 is 0x1F, which leaves 3;
  // then 3 << 6 | 0x29 is 0xE9.
  char32_t r = b0 & (0x7F >> width);
  for (size_t i = 1; i < width; ++i) r = (r << 6) | (byte(i) & 0x3F);
  return {r, width};
}

std::string ValidUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    // ASCII, the common case, a byte at a time without decoding.
    if (static_cast<unsigned char>(text[0]) < 0x80) {
      out.push_back(text[0]);
      text.remove_prefix(1);
      continue;
    }
    const DecodedRune d = DecodeRune(text);
    if (d.width == 0) {
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
      continue;
    }
    out.append(text.substr(0, d.width));
    text.remove_prefix(d.width);
  }
  return out;
}

}  // namespace base
