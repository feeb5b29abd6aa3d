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

// Parses `text` as one JSON document. A syntax error, trailing bytes and
// nesting deeper than kMaxNestingDepth are errors whose text names the input:
// "<what>: <the parser's message>" or
// "<what>: value nested deeper than 64 levels". The refusal of deep nesting
// comes as soon as the parser reaches the level, so its cost stays linear.
Result<nlohmann::json> ParseBoundedJSON(std::string_view text, std::string_view what);

}  // namespace base
