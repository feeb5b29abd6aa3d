#include "framework/codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <thread>
#include <vector>

#include "framework/diagnostics.h"
#include "framework/value_ops.h"

namespace framework {
namespace {

// Prints bytes as lowercase pairs with a space between them, so expected encodings read as text.
// The loop variable is unsigned because a signed char of 0x80 or above would shift to a negative
// index. For 0xcd, the high half 12 picks 'c' and the low half 13 picks 'd'.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Takes ints so that values above 0x7f and character literals can share one braced list without a
// narrowing error. Appending byte by byte keeps zeros, which a C string literal would take as its
// end.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

// A number takes the first form that holds it exactly: an integer if it is whole (2.0 becomes 02),
// a float64 if a double is exact (1.5), otherwise decimal text (0.1). Objects are written in
// ascending name order whatever order the type lists, and an attribute without a value is still
// written, as null: here "c" ends the object as c0.
TEST(MsgpackTest, EncodesEachValueAsTheHostReadsIt) {
  const Type obj = Type::Object({{"b", Type::Number()}, {"a", Type::String()}, {"c", Type::Bool()}});
  struct Case {
    const char* name;
    Value value;
    const char* hex;
  };
  // The integer cases sit on either side of the header limits: 127 is the single byte 7f while 128
  // needs cc 80, and -32 is e0 while -33 needs d0 df. Multi-byte integers are big-endian, so 300,
  // which is 0x012c, becomes cd 01 2c. An unknown is a one-byte extension of type 0, at the top
  // level and inside a list alike.
  const Case cases[] = {
      {"null", Value::Null(Type::String()), "c0"},
      {"null object", Value::Null(obj), "c0"},
      {"unknown", Value::Unknown(Type::String()), "d4 00 00"},
      {"true", Value::Bool(true), "c3"},
      {"small integer", Value::Int(1), "01"},
      {"negative integer", Value::Int(-1), "ff"},
      {"larger integer", Value::Int(300), "cd 01 2c"},
      {"whole double as integer", Value::Float(2.0), "02"},
      {"exact double", Value::Float(1.5), "cb 3f f8 00 00 00 00 00 00"},
      {"inexact decimal as text", Value::NumberValue(*Number::Parse("0.1")), "a3 30 2e 31"},
      {"infinity", Value::Float(std::numeric_limits<double>::infinity()),
       "cb 7f f0 00 00 00 00 00 00"},
      {"string", Value::String("ab"), "a2 61 62"},
      {"object: every attribute, ascending names",
       Value::Object(obj, {{"b", Value::Int(1)}, {"a", Value::String("x")}}),
       "83 a1 61 a1 78 a1 62 01 a1 63 c0"},
      {"map", Value::StringMap({{"k", "v"}}), "81 a1 6b a1 76"},
      {"list with unknown", Value::List(Type::String(), {Value::Unknown(Type::String())}),
       "91 d4 00 00"},
      {"largest positive fixint", Value::Int(127), "7f"},
      {"uint8", Value::Int(128), "cc 80"},
      {"uint32", Value::Int(65536), "ce 00 01 00 00"},
      {"smallest negative fixint", Value::Int(-32), "e0"},
      {"int8", Value::Int(-33), "d0 df"},
      {"int16", Value::Int(-129), "d1 ff 7f"},
      {"int64", Value::Int(std::numeric_limits<int64_t>::min()), "d3 80 00 00 00 00 00 00 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(EncodeMsgpack(c.value)), c.hex);
  }
  // Longer items take the next header form at the boundary.
  const Case headers[] = {
      {"str8", Value::String(std::string(32, 'a')), "d9 20"},
      {"str16", Value::String(std::string(256, 'a')), "da 01 00"},
      {"array16", Value::StringList(std::vector<std::string>(16, "")), "dc 00 10"},
  };
  // These items sit one past or at the start of a longer form: 32 bytes is too long for the short
  // string header, which ends at 31, and 16 elements is too many for the short array header, which
  // ends at 15.
  for (const auto& c : headers) {
    SCOPED_TRACE(c.name);
    std::string bytes = EncodeMsgpack(c.value);
    // Compares the header alone: the hex dump is cut to the length of the expected text, so "d9
    // 20" checks the first two bytes and leaves out the 32 letters after them.
    EXPECT_EQ(Hex(bytes).substr(0, std::string(c.hex).size()), c.hex);
  }
}

// Value equality and byte equality are both needed: a decoder could return an equal value whose
// encoding differs, and two sets built in different orders must still encode alike.
TEST(MsgpackTest, RoundTripsAndKeepsSetOrderStable) {
  const Type t = Type::Object({
      {"tags", Type::Set(Type::String())},
      {"vars", Type::Map(Type::String())},
      {"blocks", Type::List(Type::Object({{"n", Type::Number()}, {"s", Type::String()}}))},
      {"big", Type::Number()},
  });
  // The number in "big" has 30 digits, more than 64 bits can hold and not exact as a double, so it
  // comes back equal only if all its digits are carried. The second block is an unknown standing
  // for a whole object, next to a known one.
  Value v = Value::Object(
      t, {{"tags", Value::StringSet({"z", "a", "m"})},
          {"vars", Value::StringMap({{"A", "1"}, {"B", ""}})},
          {"blocks", Value::List(t.Attribute("blocks")->Element(),
                                 {Value::ObjectOf({{"n", Value::Int(7)}, {"s", Value::String("x")}}),
                                  Value::Unknown(t.Attribute("blocks")->Element())})},
          {"big", Value::NumberValue(*Number::Parse("123456789012345678901234567890"))}});
  std::string bytes = EncodeMsgpack(v);
  auto back = DecodeMsgpack(bytes, t);
  ASSERT_TRUE(back.ok()) << back.error().message();
  // CheckMsgpack returns an error that tests false when nothing is wrong, so EXPECT_FALSE here
  // means the bytes were accepted.
  EXPECT_FALSE(CheckMsgpack(bytes, t));
  EXPECT_EQ(*back, v);
  EXPECT_EQ(EncodeMsgpack(*back), bytes);
  // The same set built in another order gives the same bytes.
  EXPECT_EQ(EncodeMsgpack(Value::StringSet({"m", "z", "a"})),
            EncodeMsgpack(Value::StringSet({"a", "m", "z"})));
}

// These are forms that a decoder must accept on input even where the encoder would pick another:
// the float32 ca 3f c0 00 00 is 1.5, which the encoder writes as a float64.
TEST(MsgpackTest, DecodesTheHostsNumberForms) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* value;
  };
  const Case cases[] = {
      {"uint64 beyond int64", Bytes({0xcf, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}),
       "18446744073709551615"},
      {"float32", Bytes({0xca, 0x3f, 0xc0, 0x00, 0x00}), "1.5"},
      {"decimal text", Bytes({0xa3, '0', '.', '1'}), "0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = DecodeMsgpack(c.bytes, Type::Number());
    ASSERT_TRUE(v.ok()) << v.error().message();
    // Compared as text because the first case, 2^64 - 1, does not fit in an int64; reading it
    // through one would lose the value under test.
    EXPECT_EQ(v->AsNumber().ToString(), c.value);
  }
}

// Runs each bad input through both DecodeMsgpack and CheckMsgpack and demands the same message and
// path from the two. A change to the error order or wording in one has to be made in the other.
TEST(MsgpackTest, RefusesWhatDoesNotDecodeAgainstTheType) {
  const Type t = Type::Object({{"name", Type::String()}, {"list", Type::List(Type::Bool())}});
  std::string deep;
  // Each 0x91 opens an array of one element, so this nests 100000 arrays around a null. The case's
  // type is just a list of strings, so the second array is already a wrong value, yet the expected
  // error is the nesting limit: structural faults outrank type errors.
  for (int i = 0; i < 100000; ++i) deep += static_cast<char>(0x91);
  deep += static_cast<char>(0xc0);
  struct Case {
    const char* name;
    std::string bytes;
    Type type;
    const char* message;
    AttributePath path;  // empty: no path
  };
  // A path is expected when a value fails its type, not when the bytes are malformed or an
  // attribute or map key is refused. In "wrong element", 0x92 announces two list items, 0xc3 is a
  // valid true, and the text after it sits at index 1, giving the path list, 1. In "truncated",
  // 0xa4 promises four bytes of name and the input ends there.
  const Case cases[] = {
      {"trailing bytes", Bytes({0xc0, 0xc0}), t, "msgpack: 1 unexpected bytes after the value", {}},
      {"truncated", Bytes({0x82, 0xa4}), t, "msgpack: unexpected end of input", {}},
      {"wrong primitive", Bytes({0x81, 0xa4, 'n', 'a', 'm', 'e', 0x01}), t, "a string is required",
       {PathStep::Attribute("name")}},
      {"unknown attribute", Bytes({0x81, 0xa1, 'x', 0xc0}), t, "unsupported attribute \"x\"", {}},
      {"wrong element", Bytes({0x81, 0xa4, 'l', 'i', 's', 't', 0x92, 0xc3, 0xa1, 'x'}), t,
       "a bool is required", {PathStep::Attribute("list"), PathStep::Index(1)}},
      {"nesting too deep", deep, Type::List(Type::String()),
       "msgpack: value nested deeper than 64 levels", {}},
      // An array header that claims four billion elements must not allocate them.
      {"lying array header", Bytes({0xdd, 0xff, 0xff, 0xff, 0xff}), Type::List(Type::String()),
       "msgpack: array size overflow", {}},
      {"lying map header", Bytes({0xdf, 0xff, 0xff, 0xff, 0xff}), Type::Map(Type::String()),
       "msgpack: map size overflow", {}},
      {"byte never used", Bytes({0x91, 0xc1}), Type::List(Type::String()), "msgpack: parse error",
       {}},
      // Malformed bytes are reported as such even after a value of the wrong type.
      {"truncated after a wrong value", Bytes({0x82, 0xa4, 'n', 'a', 'm', 'e', 0x01, 0xa1}), t,
       "msgpack: unexpected end of input", {}},
      {"wrong value in a map of strings", Bytes({0x82, 0xa1, 'a', 0xa1, 'x', 0xa1, 'b', 0x01}),
       Type::Map(Type::String()), "a string is required", {PathStep::Key("b")}},
      {"map key not a string", Bytes({0x81, 0x01, 0xa1, 'x'}), Type::Map(Type::String()),
       "a map key must be a string", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = DecodeMsgpack(c.bytes, c.type);
    ASSERT_FALSE(v.ok());
    // The validating skip finds the same fault without building the value.
    for (const base::Error& err : {v.error(), CheckMsgpack(c.bytes, c.type)}) {
      // An assertion rather than an expectation, so that the message and path of an error that was
      // not set are never examined.
      ASSERT_TRUE(err);
      if (c.message != nullptr) {
        EXPECT_EQ(err.message(), c.message);
      }
      const ErrorPath* p = err.As<ErrorPath>();
      // An error without a path may either carry no ErrorPath at all or carry an empty one; both
      // count as having no location.
      if (c.path.empty()) {
        EXPECT_TRUE(p == nullptr || p->path.empty());
      } else {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->path, c.path);
      }
    }
  }
}

// Pins the limit from both sides: 64 levels decode, 65 are refused.
TEST(MsgpackTest, NestingIsLimitedTo64Levels) {
  for (int depth : {64, 65}) {
    SCOPED_TRACE(depth);
    // For depth 64 this gives 63 one-element headers, and the empty array appended next makes the
    // 64th level.
    std::string bytes(static_cast<size_t>(depth - 1), static_cast<char>(0x91));
    bytes += static_cast<char>(0x90);  // the innermost, empty, still counts
    Type t = Type::String();
    // The type is nested exactly as deep as the bytes, so every level matches and the limit is the
    // only thing that can cause a refusal.
    for (int i = 0; i < depth; ++i) t = Type::List(t);
    auto v = DecodeMsgpack(bytes, t);
    if (depth == 64) {
      EXPECT_TRUE(v.ok()) << v.error().message();
    } else {
      ASSERT_FALSE(v.ok());
      EXPECT_EQ(v.error().message(), "msgpack: value nested deeper than 64 levels");
    }
  }
}

// A map of strings built entry by entry (Value::StringMap keeps its bytes).
Value EntryByEntry(const std::map<std::string, std::string>& items) {
  // Must keep going through the general Value::Map. If it called Value::StringMap instead, the
  // tests below would compare that function's result with itself.
  std::map<std::string, Value> entries;
  for (const auto& [k, v] : items) entries.emplace(k, Value::String(v));
  return Value::Map(Type::String(), std::move(entries));
}

// Maps of strings arrive from the host in the encoder's own form and may be
// kept as their bytes; every way of reading them must agree with a map built
// entry by entry.
TEST(MsgpackMapsTest, DecodedMapsOfStringsReadLikeBuiltOnes) {
  const Type mt = Type::Map(Type::String());
  // 300 bytes is more than a one-byte length can state, so this text needs the header with a
  // two-byte length.
  const std::string long_text(300, 'v');
  struct Case {
    const char* name;
    Value built;
  };
  // The long key is 33 bytes, past the 31 that fit the short string header. Null and unknown
  // entries are legal in a map of strings although neither is encoded as a text, so they have to
  // read back as themselves and not as strings.
  const Case cases[] = {
      {"empty", EntryByEntry({})},
      {"plain", EntryByEntry({{"A", "1"}, {"B", ""}, {"C_LONGER_THAN_THIRTY_TWO_BYTES_XX", "x"}})},
      {"long text", EntryByEntry({{"K", long_text}})},
      {"null entry",
       Value::Map(Type::String(), {{"A", Value::Null(Type::String())}, {"B", Value::String("b")}})},
      {"unknown entry", Value::Map(Type::String(), {{"A", Value::String("a")},
                                                    {"B", Value::Unknown(Type::String())}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = EncodeMsgpack(c.built);
    auto decoded = DecodeMsgpack(bytes, mt);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    const Value& d = *decoded;
    EXPECT_EQ(EncodeMsgpack(d), bytes);
    // Equality is tried with the decoded value on each side, since the two operands may hold their
    // entries differently and the comparison must not depend on which comes first.
    EXPECT_EQ(d, c.built);
    EXPECT_EQ(c.built, d);
    EXPECT_EQ(Value::Compare(d, c.built), 0);
    // Equal values must hash alike, or a hashed container would treat the decoded map and the
    // built one as different keys.
    EXPECT_EQ(d.Hash(), c.built.Hash());
    EXPECT_EQ(d.Length(), c.built.Length());
    EXPECT_EQ(d.ContainsUnknown(), c.built.ContainsUnknown());
    EXPECT_EQ(d.DebugString(), c.built.DebugString());
    EXPECT_EQ(d.AsStringMap(), c.built.AsStringMap());
    EXPECT_EQ(d.StringMapKeys(), c.built.StringMapKeys());
    EXPECT_TRUE(Equivalent(d, c.built));
    // The lengths were compared above, so finding every built entry in the decoded map with an
    // equal value shows that the two hold the same entries.
    for (const auto& [k, v] : c.built.Entries()) {
      ASSERT_NE(d.FindEntry(k), nullptr) << k;
      EXPECT_EQ(*d.FindEntry(k), v) << k;
    }
    // The same map inside a state: the object re-encodes to the same bytes.
    const Type ot = Type::Object({{"vars", mt}, {"id", Type::String()}});
    // As "id" sorts before "vars", the map's bytes now start partway into the document instead of
    // at its beginning.
    Value state = Value::Object(ot, {{"vars", c.built}, {"id", Value::String("x")}});
    auto back = DecodeMsgpack(EncodeMsgpack(state), ot);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(EncodeMsgpack(*back), EncodeMsgpack(state));
    EXPECT_EQ(*back, state);
  }
}

// Value::StringMap writes the encoder's form itself: every header size of
// keys, texts and the map, and keys in byte order, must read as the same map
// built entry by entry.
TEST(MsgpackMapsTest, WrittenMapsOfStringsReadLikeBuiltOnes) {
  // Sixteen entries is the first count that no longer fits the one-byte map header, whose limit is
  // 15. Starting the numbers at 100 keeps the keys equally long, so their text order is also their
  // numeric order.
  std::map<std::string, std::string> sixteen;
  for (int i = 0; i < 16; ++i) sixteen["K" + std::to_string(100 + i)] = std::to_string(i);
  std::map<std::string, std::string> sizes;
  // The text lengths straddle each change of string header: 31 to 32, 255 to 256 and 65535 to
  // 65536. Keys are one byte longer than their texts, so none is empty, and their lengths 32, 256
  // and 65536 each land on the first size of a longer header.
  for (size_t n : {0, 31, 32, 255, 256, 65535, 65536}) {
    sizes[std::string(n + 1, 'k')] = std::string(n, 'v');
  }
  struct Case {
    const char* name;
    std::map<std::string, std::string> items;
  } cases[] = {
      {"empty", {}},
      {"fifteen entries and sixteen", sixteen},
      {"every string header", sizes},
      {"bytes above 0x7f sort after ASCII", {{"\xc3\xa9t\xc3\xa9", "1"}, {"Z", "2"}, {"a", "3"}}},
  };
  const Type ot = Type::Object({{"vars", Type::Map(Type::String())}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Value written = Value::StringMap(c.items);
    const Value built = EntryByEntry(c.items);
    // Identical bytes are required, not just equal values: the form written directly by
    // Value::StringMap must be indistinguishable from what the encoder makes of a map built entry
    // by entry.
    EXPECT_EQ(EncodeMsgpack(written), EncodeMsgpack(built));
    EXPECT_EQ(written, built);
    EXPECT_EQ(Value::Compare(written, built), 0);
    EXPECT_EQ(written.Hash(), built.Hash());
    EXPECT_EQ(written.Length(), c.items.size());
    EXPECT_EQ(written.AsStringMap(), c.items);
    // The views point into the keys of c.items, which must stay alive and unchanged until the
    // comparison below. std::map orders strings by unsigned byte, so "Z" (0x5a) precedes "a"
    // (0x61), and the key starting with 0xc3 comes last.
    std::vector<std::string_view> keys;
    for (const auto& [k, v] : c.items) keys.push_back(k);
    EXPECT_EQ(written.StringMapKeys(), keys);
    EXPECT_EQ(written.Entries().size(), c.items.size());
    for (const auto& [k, v] : c.items) {
      ASSERT_NE(written.FindEntry(k), nullptr);
      EXPECT_EQ(written.FindEntry(k)->AsString(), v);
    }
    const Value state = Value::Object(ot, {{"vars", written}});
    auto back = DecodeMsgpack(EncodeMsgpack(state), ot);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, Value::Object(ot, {{"vars", built}}));
  }
}

// Input that is valid but not in the encoder's own form must give the same value and, encoded
// again, the encoder's own bytes. A decoder that keeps the incoming bytes of a map therefore may
// do so only when they already have that form.
TEST(MsgpackMapsTest, OtherEncodingsOfAMapDecodeToTheSameValue) {
  const Type mt = Type::Map(Type::String());
  const Value ab = Value::StringMap({{"a", "1"}, {"b", "2"}});
  struct Case {
    const char* name;
    std::string bytes;
    Value want;
  };
  // In the repeated-key case 0x83 announces three pairs, a=0, b=2 and a=1; the last "a" replaces
  // the first, leaving two entries. The other unknown mark is the general extension header c7 with
  // length 1, type 0 and one zero byte, equal in meaning to d4 00 00.
  const Case cases[] = {
      {"keys out of order", Bytes({0x82, 0xa1, 'b', 0xa1, '2', 0xa1, 'a', 0xa1, '1'}), ab},
      {"a repeated key: the last value wins",
       Bytes({0x83, 0xa1, 'a', 0xa1, '0', 0xa1, 'b', 0xa1, '2', 0xa1, 'a', 0xa1, '1'}), ab},
      {"long header for a short text",
       Bytes({0x82, 0xa1, 'a', 0xd9, 0x01, '1', 0xa1, 'b', 0xa1, '2'}), ab},
      {"long header for a small map",
       Bytes({0xde, 0x00, 0x02, 0xa1, 'a', 0xa1, '1', 0xa1, 'b', 0xa1, '2'}), ab},
      {"another form of the unknown mark", Bytes({0x81, 0xa1, 'a', 0xc7, 0x01, 0x00, 0x00}),
       Value::Map(Type::String(), {{"a", Value::Unknown(Type::String())}})},
  };
  // Keys sharing long prefixes, and bytes above 0x7f, which sort after ASCII.
  const std::vector<std::string> keys = {"CONFIG_VAR_00010",   "CONFIG_VAR_00009",
                                         "CONFIG_VAR_00010_X", "\xc3\xa9t\xc3\xa9",
                                         "Z",                  "CONFIG_VAR_"};
  for (bool swapped : {false, true}) {
    std::map<std::string, std::string> want;
    // Six keys give 0x86. This one-byte header has room for a count up to 15, so a list of 16 or
    // more keys would need the longer map header here.
    std::string bytes = Bytes({0x80 | static_cast<int>(keys.size())});
    std::vector<std::string> order = keys;
    // Sorting puts the bare prefix "CONFIG_VAR_" first, then the keys ending in 00009 and 00010,
    // so positions 1 and 2 are the pair that the swap exchanges. Changing the key list can move
    // them.
    std::sort(order.begin(), order.end());
    // "CONFIG_VAR_00009" after "CONFIG_VAR_00010": they differ in their second word.
    if (swapped) std::swap(order[1], order[2]);
    for (const auto& k : order) {
      want[k] = "v" + k;
      // Pairs are appended in the chosen order, whereas the expected map sorts itself, so the
      // swapped pass feeds the decoder unsorted input with the same expected result.
      bytes += EncodeMsgpack(Value::String(k)) + EncodeMsgpack(Value::String("v" + k));
    }
    SCOPED_TRACE(swapped ? "long keys, two out of order" : "long keys in ascending order");
    auto v = DecodeMsgpack(bytes, mt);
    ASSERT_TRUE(v.ok()) << v.error().message();
    EXPECT_EQ(*v, Value::StringMap(want));
    EXPECT_EQ(EncodeMsgpack(*v), EncodeMsgpack(Value::StringMap(want)));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = DecodeMsgpack(c.bytes, mt);
    ASSERT_TRUE(v.ok()) << v.error().message();
    EXPECT_EQ(*v, c.want);
    EXPECT_EQ(EncodeMsgpack(*v), EncodeMsgpack(c.want));  // always the encoder's own form
  }
}

// Tells strict equality from Equivalent. A null entry and an empty text are unequal but
// equivalent; an unknown entry is equivalent to another unknown, not to an empty text.
TEST(MsgpackMapsTest, DecodedMapsCompareByTheFrameworksRules) {
  const Type mt = Type::Map(Type::String());
  // Dereferences the result without checking it, which holds only while the argument is a map of
  // strings that the encoder has just written.
  auto decode = [&](const Value& v) { return *DecodeMsgpack(EncodeMsgpack(v), mt); };
  const Value null_a = Value::Map(Type::String(), {{"a", Value::Null(Type::String())}});
  const Value unknown_a = Value::Map(Type::String(), {{"a", Value::Unknown(Type::String())}});
  struct Case {
    const char* name;
    Value x, y;
    bool equal, equivalent;
  };
  const Case cases[] = {
      {"same", Value::StringMap({{"a", "1"}}), Value::StringMap({{"a", "1"}}), true, true},
      {"one value differs", Value::StringMap({{"a", "1"}, {"b", "2"}}),
       Value::StringMap({{"a", "1"}, {"b", "3"}}), false, false},
      {"one key differs", Value::StringMap({{"a", "1"}}), Value::StringMap({{"b", "1"}}), false,
       false},
      {"an entry more", Value::StringMap({{"a", ""}}), Value::StringMap({{"a", ""}, {"b", ""}}),
       false, false},
      {"null reads as the empty text", null_a, Value::StringMap({{"a", ""}}), false, true},
      {"null is not a text", null_a, Value::StringMap({{"a", "x"}}), false, false},
      {"unknown is not the empty text", unknown_a, Value::StringMap({{"a", ""}}), false, false},
      {"unknowns are alike", unknown_a, unknown_a, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Value dx = decode(c.x), dy = decode(c.y);
    // Decoded with decoded, decoded with built, built with built.
    for (const auto& [a, b] : {std::pair{dx, dy}, std::pair{dx, c.y}, std::pair{c.x, dy}}) {
      // Equivalent is asked in both directions because it must be symmetric, including when one
      // side was decoded and the other built.
      EXPECT_EQ(a == b, c.equal);
      EXPECT_EQ(Equivalent(a, b), c.equivalent);
      EXPECT_EQ(Equivalent(b, a), c.equivalent);
    }
  }
  // An empty map counts as equivalent to a null map, but a map with one empty text does not: the
  // leniency between null and empty text applies to an entry's value, not to whether the entry
  // exists.
  EXPECT_TRUE(Equivalent(decode(Value::StringMap({})), Value::Null(mt)));
  EXPECT_FALSE(Equivalent(decode(Value::StringMap({{"a", ""}})), Value::Null(mt)));
}

TEST(MsgpackMapsTest, EntriesOfADecodedMapCanBeReadFromManyThreads) {
  std::map<std::string, std::string> vars;
  for (int i = 0; i < 2000; ++i) vars["VAR_" + std::to_string(i)] = "value " + std::to_string(i);
  const Value built = Value::StringMap(vars);
  // Nothing calls Entries() on this map before the threads start, so the first reads come from the
  // threads themselves and may overlap. Adding an earlier read here would weaken the test.
  const Value decoded = *DecodeMsgpack(EncodeMsgpack(built), built.type());
  std::vector<std::thread> readers;
  // One int for each thread, so that each writes its own memory location. A std::vector<bool>
  // packs neighbours into shared words, and writing those from several threads would be a data
  // race.
  std::vector<int> same(8, 0);
  for (size_t t = 0; t < same.size(); ++t) {
    // The index is captured by value because the loop goes on changing it; the rest is captured by
    // reference and stays alive until the joins below.
    readers.emplace_back([&, t] { same[t] = decoded.Entries() == built.Entries() ? 1 : 0; });
  }
  // Joining must come before the results are read, and before the vector is destroyed, since
  // destroying a joinable std::thread ends the program.
  for (auto& r : readers) r.join();
  EXPECT_EQ(same, std::vector<int>(8, 1));
}

// Large maps share a copy of their document, and those copies' buffers are
// recycled: a buffer must never be reused while a value still reads from it.
TEST(MsgpackMapsTest, LargeDecodedMapsOutliveTheirInputAndEachOther) {
  // Builds 500 entries of 40 equal letters, nearly 25,000 bytes once encoded. The letter
  // identifies the map, so text from a different buffer would show up in a comparison.
  auto big = [](char fill) {
    std::map<std::string, std::string> vars;
    for (int i = 0; i < 500; ++i) vars["VAR_" + std::to_string(i)] = std::string(40, fill);
    return Value::StringMap(vars);
  };
  const Type t = Type::Object({{"a", Type::Map(Type::String())}, {"b", Type::Map(Type::String())}});
  // Map "b" uses the letter after that of "a". The fills a, c and e thus leave kept maps of b, d
  // and f, no two alike.
  auto state = [&](char fill) { return Value::Object(t, {{"a", big(fill)}, {"b", big(fill + 1)}}); };
  std::vector<Value> kept;
  for (char fill : {'a', 'c', 'e'}) {
    std::string bytes = EncodeMsgpack(state(fill));
    auto v = DecodeMsgpack(bytes, t);
    ASSERT_TRUE(v.ok());
    bytes.assign(bytes.size(), '\0');  // the input is gone
    kept.push_back(v->GetAttr("b"));    // one map kept, the rest of the state dropped
    // Decodes and drops states filled with x and y, so any buffer wrongly given back while a kept
    // map still reads from it is likely to be overwritten with other letters.
    for (int i = 0; i < 3; ++i) (void)DecodeMsgpack(EncodeMsgpack(state('x')), t);
  }
  // Checked after the loop, so the earlier maps have lived through the later decodes as well as
  // their own.
  EXPECT_EQ(kept[0], big('b'));
  EXPECT_EQ(kept[1], big('d'));
  EXPECT_EQ(kept[2].Entries().begin()->second, Value::String(std::string(40, 'f')));
}

// Bytes whose owner the caller shares are not copied: a large map keeps the
// owner, and reads the caller's bytes, for as long as it lives; a small one
// still has a copy of its own.
TEST(MsgpackMapsTest, LargeMapsKeepTheOwnerOfTheirBytesInsteadOfACopy) {
  std::map<std::string, std::string> many, few{{"A", "1"}};
  for (int i = 0; i < 500; ++i) many["VAR_" + std::to_string(i)] = std::string(40, 'v');
  const Type t =
      Type::Object({{"large", Type::Map(Type::String())}, {"small", Type::Map(Type::String())}});
  const Value state =
      Value::Object(t, {{"large", Value::StringMap(many)}, {"small", Value::StringMap(few)}});
  auto bytes = std::make_shared<std::string>(EncodeMsgpack(state));
  const std::weak_ptr<std::string> watch = bytes;
  const char* const begin = bytes->data();
  const char* const end = begin + bytes->size();
  auto within = [&](const char* p) { return p >= begin && p < end; };
  Value large, small;
  {
    auto decoded = DecodeMsgpack(*bytes, t, bytes);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, state);
    large = decoded->GetAttr("large");
    small = decoded->GetAttr("small");
  }
  bytes.reset();
  ASSERT_FALSE(watch.expired());
  EXPECT_TRUE(within(large.StringMapItems().front().first.data()));
  EXPECT_FALSE(within(small.StringMapItems().front().first.data()));
  EXPECT_EQ(large, Value::StringMap(many));
  large = Value();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(small, Value::StringMap(few));
}

// An attribute that the type has but the bytes lack reads as null, unlike the opposite case, an
// attribute the type lacks, which the decoder refuses.
TEST(MsgpackTest, MissingAttributesAreNull) {
  const Type t = Type::Object({{"a", Type::String()}, {"b", Type::String()}});
  auto v = DecodeMsgpack(Bytes({0x81, 0xa1, 'a', 0xa1, 'x'}), t);
  ASSERT_TRUE(v.ok());
  EXPECT_TRUE(v->GetAttr("b").IsNull());
}

// Members unknown to the type do not fail the decode; they are left out of the value and their
// bare names, without a path, are added to the caller's list. This holds inside list elements and
// map values too.
TEST(JsonStateTest, DropsAttributesTheSchemaNoLongerHasAtAnyDepth) {
  const Type t = Type::Object({
      {"id", Type::String()},
      {"count", Type::Number()},
      {"blocks", Type::List(Type::Object({{"keep", Type::String()}}))},
      {"vars", Type::Map(Type::Object({{"v", Type::String()}}))},
  });
  std::vector<std::string> dropped;
  auto v = DecodeJsonState(
      R"({"id":"x","count":"3","old":1,"blocks":[{"keep":"k","gone":true}],"vars":{"a":{"v":"1","w":2}}})",
      t, &dropped);
  ASSERT_TRUE(v.ok()) << v.error().message();
  // Members are visited in name order: "blocks" (holding "gone") before "old".
  EXPECT_EQ(dropped, (std::vector<std::string>{"gone", "old", "w"}));
  EXPECT_EQ(v->GetAttr("count").AsInt(), 3);  // the host's conversion of numeric text
  EXPECT_EQ(v->GetAttr("blocks").Elements()[0].GetAttr("keep").AsString(), "k");
  EXPECT_EQ(v->GetAttr("vars").GetAttr("a").GetAttr("v").AsString(), "1");

  // Numeric text converts to a number but other text is an error, so leniency toward old members
  // does not extend to values of the wrong kind. The list of dropped names is optional.
  auto bad = DecodeJsonState(R"({"count":"many"})", t);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "a number is required");
  EXPECT_FALSE(DecodeJsonState("{", t).ok());
}

// In the flat form a list or set stores its length under ".#" and a map its size under ".%", with
// nested attributes joined by dots. Keys that match nothing in the schema are ignored.
TEST(FlatmapTest, ReadsTheOldFlatFormAgainstTheSchema) {
  Schema schema{
      {"id", Attribute::String().Computed()},
      {"name", Attribute::String()},
      {"count", Attribute::Int()},
      {"on", Attribute::Bool()},
      {"tags", Attribute::List(Attribute::String())},
      {"ips", Attribute::Set(Attribute::String())},
      {"vars", Attribute::Map(Attribute::String())},
      {"rule", Attribute::ListOf(Schema{{"a", Attribute::String()}, {"n", Attribute::Int()}})},
      {"absent", Attribute::List(Attribute::String())},
  };
  // The numbers after "ips." are not positions: a set's elements may carry any number, and only
  // the values matter. "vars.A.B" is one map entry whose key is "A.B", so whatever follows the
  // map's prefix is the key, dots included.
  std::map<std::string, std::string> flat = {
      {"id", "x"},         {"name", "n"},          {"count", "12"},         {"on", "true"},
      {"tags.#", "11"},    {"ips.#", "2"},         {"ips.1234", "10.0.0.1"}, {"ips.99", "10.0.0.2"},
      {"vars.%", "2"},     {"vars.A.B", "dotted"}, {"vars.C", "c"},         {"rule.#", "1"},
      {"rule.0.a", "x"},   {"rule.0.n", "3"},      {"unrelated", "ignored"},
  };
  // Eleven is the smallest count that tells the orders apart: as text, "tags.10" sorts before
  // "tags.2", which would put "t10" third rather than last.
  for (int i = 0; i < 11; ++i) flat["tags." + std::to_string(i)] = "t" + std::to_string(i);
  auto v = ValueFromFlatmap(flat, schema);
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_EQ(v->GetAttr("count").AsInt(), 12);
  EXPECT_TRUE(v->GetAttr("on").AsBool());
  ASSERT_EQ(v->GetAttr("tags").Length(), 11u);
  EXPECT_EQ(v->GetAttr("tags").Elements()[10].AsString(), "t10");  // numeric, not text, order
  EXPECT_EQ(v->GetAttr("ips"), Value::StringSet({"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(v->GetAttr("vars").AsStringMap(),
            (std::map<std::string, std::string>{{"A.B", "dotted"}, {"C", "c"}}));
  EXPECT_EQ(v->GetAttr("rule").Elements()[0].GetAttr("n").AsInt(), 3);
  // Without a ".#" key the list is null, not empty; an empty one is stored with a count of 0.
  EXPECT_TRUE(v->GetAttr("absent").IsNull());

  auto bad = ValueFromFlatmap({{"count", "many"}}, schema);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "attribute \"count\": the stored text is not a number");
}

// The flat form written out: what the legacy protocol carries, and what
// ValueFromFlatmap reads back to the same value (nulls, empties and unknowns
// kept apart).
TEST(FlatmapTest, WritesTheFlatFormAndReadsItBack) {
  // Used as the element schema of a set further down, and again for its implied type when that
  // set's single element is built.
  const Schema rule{{"a", Attribute::String()}, {"n", Attribute::Int()}};
  Schema schema{
      {"id", Attribute::String().Computed()},
      {"name", Attribute::String()},
      {"empty", Attribute::String()},
      {"none", Attribute::String()},
      {"count", Attribute::Float()},
      {"on", Attribute::Bool()},
      {"tags", Attribute::List(Attribute::String())},
      {"no_tags", Attribute::List(Attribute::String())},
      {"later", Attribute::List(Attribute::String())},
      {"vars", Attribute::Map(Attribute::String())},
      {"later_vars", Attribute::Map(Attribute::String())},
      {"rule", Attribute::SetOf(rule)},
  };
  const Type t = schema.ImpliedType();
  const Type rule_t = rule.ImpliedType();
  // Leaves "none" out, so it is null. With "empty" and "id" that covers a null, an empty and an
  // unknown string, while "no_tags" and "later" are an empty and an unknown list. Each state must
  // be written differently, or reading back could not restore it.
  Value v = Value::Object(
      t, {{"id", Value::Unknown(Type::String())},
          {"name", Value::String("n")},
          {"empty", Value::String("")},
          {"count", Value::Float(1.5)},
          {"on", Value::Bool(false)},
          {"tags", Value::List(Type::String(), {Value::String("x"), Value::Unknown(Type::String())})},
          {"no_tags", Value::List(Type::String(), {})},
          {"later", Value::Unknown(Type::List(Type::String()))},
          {"vars", Value::StringMap({{"A.B", "dotted"}})},
          {"later_vars", Value::Unknown(Type::Map(Type::String()))},
          {"rule", Value::Set(rule_t, {Value::Object(rule_t, {{"a", Value::String("r")},
                                                               {"n", Value::Int(3)}})})}});
  const std::string u(kFlatmapUnknown);
  const std::map<std::string, std::string> flat = FlatmapFromValue(v, schema);
  // The null "none" has no key at all. An unknown list or map puts the marker in place of its
  // count, while an unknown element keeps its own index, as in "tags.1", and is counted in the 2.
  // The set's single element is written under index 0.
  EXPECT_EQ(flat, (std::map<std::string, std::string>{
                      {"id", u},          {"name", "n"},       {"empty", ""},
                      {"count", "1.5"},   {"on", "false"},     {"tags.#", "2"},
                      {"tags.0", "x"},    {"tags.1", u},       {"no_tags.#", "0"},
                      {"later.#", u},     {"vars.%", "1"},     {"vars.A.B", "dotted"},
                      {"later_vars.%", u}, {"rule.#", "1"},    {"rule.0.a", "r"},
                      {"rule.0.n", "3"}}));
  auto back = ValueFromFlatmap(flat, schema);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, v);
}

// The configuration decoder differs from the state decoder in two ways: it turns the marker text
// into an unknown of whatever type is expected there, including a whole map, and it refuses an
// unsupported member instead of dropping it.
TEST(JsonConfigTest, TheMarkerIsUnknownAnywhereAndStrayMembersAreRefused) {
  const Type t = Type::Object({{"name", Type::String()},
                               {"size", Type::Number()},
                               {"tags", Type::List(Type::String())},
                               {"vars", Type::Map(Type::String())}});
  const std::string u(kFlatmapUnknown);
  auto v = DecodeJsonConfig(R"({"name": ")" + u + R"(", "size": ")" + u +
                                R"(", "tags": ["a", ")" + u + R"("], "vars": ")" + u + R"("})",
                            t);
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_TRUE(v->GetAttr("name").IsUnknown());
  EXPECT_TRUE(v->GetAttr("size").IsUnknown());  // a number, though the marker is a text
  EXPECT_TRUE(v->GetAttr("tags").Elements()[1].IsUnknown());
  EXPECT_TRUE(v->GetAttr("vars").IsUnknown());
  // The misspelt name must surface as an error; if it were dropped silently, the value meant for
  // "name" would be lost without notice.
  auto stray = DecodeJsonConfig(R"({"name": "a", "nmae": "b"})", t);
  ASSERT_FALSE(stray.ok());
  EXPECT_EQ(stray.error().message(), "unsupported argument \"nmae\"");
  // A stored state's decoder knows no marker: the text stays a text.
  auto state = DecodeJsonState(R"({"name": ")" + u + R"("})", t);
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->GetAttr("name").AsString(), u);
}

}  // namespace
}  // namespace framework
