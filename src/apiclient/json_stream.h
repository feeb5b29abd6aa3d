// Internal to apiclient: answers read as the parser goes, without building a
// document first. Used where answers grow with the app (config vars): a
// document of 100,000 members costs several times the text, and the record
// built from it as much again.
//
// The rules and the error texts are those of json_codec.h's DecodeBody for
// the same record: the body is one JSON document nested at most
// base::kMaxNestingDepth levels ("cannot decode answer: value nested deeper
// than 64 levels", "cannot decode answer: <the parser's message>"), a null
// body is an empty record, a member of the wrong type is an error naming the
// member; of members named twice the last counts.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "apiclient/stratova_releases.h"
#include "base/error.h"
#include "base/sorted_map.h"

namespace apiclient::json_codec {

// Decodes an object whose members are strings or null (a config var map)
// into `out`, a null member as an empty value.
base::Error DecodeStringMapBody(std::string_view body,
                                base::SortedMap<std::optional<std::string>>& out);

// The same, each member handed to `sink` as it is read.
base::Error DecodeStringMapBody(std::string_view body, ConfigVarSink& sink);

// Checks `body` as DecodeStringMapBody does, keeping nothing: for answers of
// that shape whose content no caller uses.
base::Error ValidateStringMapBody(std::string_view body);

// The JSON object of `map`, an empty value as null, written member by member
// (the same text as encoding a document of it); text that is not UTF-8 is
// the error "cannot encode request body: <the serializer's message>".
base::Result<std::string> EncodeStringMapBody(
    const base::SortedMap<std::optional<std::string>>& map);
base::Result<std::string> EncodeStringMapBody(const ConfigVarChanges& changes);

}  // namespace apiclient::json_codec
