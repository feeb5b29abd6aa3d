// Value encodings: MessagePack as the host carries values (DynamicValue), JSON
// for stored raw states, and the old flat key/value form of stored states.
// Pure functions; thread-safe. No exception leaves these functions: a failure
// is an error whose text is the decoder's message (with an ErrorPath detail
// when it concerns one attribute).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bounded_json.h"
#include "base/error.h"
#include "framework/schema.h"
#include "framework/value.h"

namespace framework {

// Nesting deeper than this is refused by the decoders (MessagePack and JSON
// alike), so hostile input cannot exhaust the stack.
inline constexpr int kMaxDecodeDepth = base::kMaxNestingDepth;

// MessagePack: nil for null (any type), the extension of type 0 with the data
// byte 0 (d4 00 00) for unknown; numbers as integers when whole and within 64
// bits, else as 64-bit floats when exact, else as decimal text; objects as maps
// holding exactly their type's attributes in ascending byte order; sets in
// their stable order.
std::string EncodeMsgpack(const Value& value);
// Decodes `bytes` as a value of `type`. Trailing bytes, wrong shapes, unknown
// object attributes and too deep nesting are errors; object attributes left
// out are null.
base::Result<Value> DecodeMsgpack(std::string_view bytes, const Type& type);
// The same for bytes that `owner` keeps alive: the value's large maps keep
// `owner` and point into `bytes` instead of into a copy of them. A null
// `owner` is the call above.
base::Result<Value> DecodeMsgpack(std::string_view bytes, const Type& type,
                                  std::shared_ptr<const void> owner);
// Whether `bytes` decode as a value of `type`: the error DecodeMsgpack would
// return, found without building the value (a validating skip, for inputs
// whose content is not needed).
base::Error CheckMsgpack(std::string_view bytes, const Type& type);

// A JSON state as a value of `type`. Object members the type lacks, at any
// depth, are dropped and their names appended to `dropped` (when given);
// attributes left out are null; primitive values convert as the host converts
// them (numbers and booleans to strings, numeric or boolean texts back).
base::Result<Value> DecodeJsonState(std::string_view json, const Type& type,
                                    std::vector<std::string>* dropped = nullptr);
// The JSON text of a value (null as null; unknown values are not representable
// and are written as null).
std::string EncodeJson(const Value& value);

// A flat attribute map ("a", "list.#", "list.0", "block.0.field", "map.%",
// "map.KEY") read as a value of the schema's implied type. Keys the schema
// lacks are ignored; a text that does not parse as its attribute's type is an
// error naming the key.
base::Result<Value> ValueFromFlatmap(const std::map<std::string, std::string>& flatmap,
                                     const Schema& schema);

// The text that marks a value not yet known, in flat maps and in configurations
// given as JSON.
inline constexpr std::string_view kFlatmapUnknown = "74D93920-ED26-11E3-AC10-0800200C9A66";

// The flat attribute map of a value of the schema's implied type, the inverse
// of ValueFromFlatmap: null values have no key, unknown ones the marker (a
// collection's count key holds it for an unknown collection), collections a
// count key ("list.#", "map.%") and elements by position (sets in their stable
// order), nested blocks their attributes below "block.N.".
std::map<std::string, std::string> FlatmapFromValue(const Value& value, const Schema& schema);

// A configuration as JSON text, decoded as a value of `type` as DecodeJsonState
// does, where the string kFlatmapUnknown in any position is an unknown value.
// A member the type does not have is an error naming it.
base::Result<Value> DecodeJsonConfig(std::string_view json, const Type& type);

}  // namespace framework
