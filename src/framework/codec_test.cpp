#include "framework/codec.h"

#include <gtest/gtest.h>

#include <limits>

#include "framework/diagnostics.h"

namespace framework {
namespace {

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

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

TEST(MsgpackTest, EncodesEachValueAsTheHostReadsIt) {
  const Type obj = Type::Object({{"b", Type::Number()}, {"a", Type::String()}, {"c", Type::Bool()}});
  struct Case {
    const char* name;
    Value value;
    const char* hex;
  };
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(EncodeMsgpack(c.value)), c.hex);
  }
}

TEST(MsgpackTest, RoundTripsAndKeepsSetOrderStable) {
  const Type t = Type::Object({
      {"tags", Type::Set(Type::String())},
      {"vars", Type::Map(Type::String())},
      {"blocks", Type::List(Type::Object({{"n", Type::Number()}, {"s", Type::String()}}))},
      {"big", Type::Number()},
  });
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
  EXPECT_EQ(*back, v);
  EXPECT_EQ(EncodeMsgpack(*back), bytes);
  // The same set built in another order gives the same bytes.
  EXPECT_EQ(EncodeMsgpack(Value::StringSet({"m", "z", "a"})),
            EncodeMsgpack(Value::StringSet({"a", "m", "z"})));
}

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
    EXPECT_EQ(v->AsNumber().ToString(), c.value);
  }
}

TEST(MsgpackTest, RefusesWhatDoesNotDecodeAgainstTheType) {
  const Type t = Type::Object({{"name", Type::String()}, {"list", Type::List(Type::Bool())}});
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += static_cast<char>(0x91);
  deep += static_cast<char>(0xc0);
  struct Case {
    const char* name;
    std::string bytes;
    Type type;
    const char* message;
    AttributePath path;  // empty: no path
  };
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
       nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = DecodeMsgpack(c.bytes, c.type);
    ASSERT_FALSE(v.ok());
    if (c.message != nullptr) {
      EXPECT_EQ(v.error().message(), c.message);
    }
    const ErrorPath* p = v.error().As<ErrorPath>();
    if (c.path.empty()) {
      EXPECT_TRUE(p == nullptr || p->path.empty());
    } else {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->path, c.path);
    }
  }
}

TEST(MsgpackTest, MissingAttributesAreNull) {
  const Type t = Type::Object({{"a", Type::String()}, {"b", Type::String()}});
  auto v = DecodeMsgpack(Bytes({0x81, 0xa1, 'a', 0xa1, 'x'}), t);
  ASSERT_TRUE(v.ok());
  EXPECT_TRUE(v->GetAttr("b").IsNull());
}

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

  auto bad = DecodeJsonState(R"({"count":"many"})", t);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "a number is required");
  EXPECT_FALSE(DecodeJsonState("{", t).ok());
}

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
  std::map<std::string, std::string> flat = {
      {"id", "x"},         {"name", "n"},          {"count", "12"},         {"on", "true"},
      {"tags.#", "11"},    {"ips.#", "2"},         {"ips.1234", "10.0.0.1"}, {"ips.99", "10.0.0.2"},
      {"vars.%", "2"},     {"vars.A.B", "dotted"}, {"vars.C", "c"},         {"rule.#", "1"},
      {"rule.0.a", "x"},   {"rule.0.n", "3"},      {"unrelated", "ignored"},
  };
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
  EXPECT_TRUE(v->GetAttr("absent").IsNull());

  auto bad = ValueFromFlatmap({{"count", "many"}}, schema);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "attribute \"count\": the stored text is not a number");
}

}  // namespace
}  // namespace framework
