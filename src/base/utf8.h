// UTF-8 at the byte level: decoding one sequence, and making any text valid
// UTF-8 for places that require it (the protocol's string fields: a single
// invalid byte there makes the host reject the whole answer). Pure functions;
// thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// One UTF-8 sequence at the start of a text: its code point and its length in
// bytes, or length 0 when the first byte does not start a well-formed sequence
// (overlong forms, surrogates and values past U+10FFFF included).
struct DecodedRune {
  char32_t rune;
  size_t width;
};

// Decodes the sequence at the start of `s` (non-empty).
DecodedRune DecodeRune(std::string_view s);

// `text` with every byte that does not start a well-formed sequence replaced by
// U+FFFD (the replacement character); valid text is returned unchanged.
std::string ValidUTF8(std::string_view text);

}  // namespace base
