// JSON from outside the program (private data, stored states, header settings,
// platform answers) parsed with a bound on its nesting, so that hostile or
// broken input cannot exhaust the stack: nlohmann's parser itself does not
// recurse, but copying or walking a parsed document does, once per level.
// Pure functions; thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "base/error.h"

namespace base {

// The deepest nesting of arrays and objects (MessagePack or JSON) any decoder
// of outside input accepts: 64 containers inside one another pass, a 65th is
// refused.
inline constexpr int kMaxNestingDepth = 64;

// What the message of a syntax error tells of the input.
enum class SyntaxErrorText {
  // The parser's own message, which quotes what it last read: "... invalid
  // literal; last read: '{} x'; expected end of input".
  kParsers,
  // Where the error is and the kind of token the parser met or wanted, never
  // the text: for input that may hold secrets (configured header values).
  // "... parse error at line 1, column 4: syntax error while parsing value -
  // invalid literal", "number overflow at line 1, column 12".
  kWithoutText,
};

// Parses `text` as one JSON document. A syntax error, trailing bytes and
// nesting deeper than kMaxNestingDepth are errors whose text names the input:
// "<what>: <the parser's message>" (see SyntaxErrorText) or
// "<what>: value nested deeper than 64 levels". The refusal of deep nesting
// comes as soon as the parser reaches the level, so its cost stays linear.
Result<nlohmann::json> ParseBoundedJSON(std::string_view text, std::string_view what,
                                        SyntaxErrorText errors = SyntaxErrorText::kParsers);

}  // namespace base
