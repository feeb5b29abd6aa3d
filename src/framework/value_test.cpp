#include "framework/value.h"

#include <gtest/gtest.h>

#include "framework/value_ops.h"

namespace framework {
namespace {

TEST(ValueTest, NullUnknownAndKnownAreDistinctButTyped) {
  Value n = Value::Null(Type::String());
  Value u = Value::Unknown(Type::String());
  Value s = Value::String("");
  EXPECT_TRUE(n.IsNull());
  EXPECT_TRUE(u.IsUnknown());
  EXPECT_TRUE(s.IsKnown());
  // The accessors below read a null as "", so only comparison and the Is methods can tell it from
  // an empty string.
  EXPECT_NE(n, u);
  EXPECT_NE(n, s);
  // The type is part of a null's identity under ==. Equivalent is looser and does not compare the
  // types of two nulls.
  EXPECT_NE(Value::Null(Type::String()), Value::Null(Type::Number()));
  EXPECT_EQ(Value::Unknown(Type::Bool()), Value::Unknown(Type::Bool()));
  // Accessors read nulls and unknowns as zero values.
  EXPECT_EQ(n.AsString(), "");
  EXPECT_EQ(Value::Null(Type::Number()).AsInt(), 0);
  EXPECT_FALSE(Value::Unknown(Type::Bool()).AsBool());
}

// Equality of sets relies on one order and no repeats: four inputs with "a" twice give length 3
// and match the same three given in another order.
TEST(ValueTest, SetsHaveOneStableOrderWithoutDuplicates) {
  Value a = Value::StringSet({"b", "a", "c", "a"});
  Value b = Value::StringSet({"c", "a", "b"});
  EXPECT_EQ(a.Length(), 3u);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.AsStringList(), b.AsStringList());
}

TEST(ValueTest, ObjectsCarryExactlyTheirTypesAttributes) {
  Type t = Type::Object({{"a", Type::String()}, {"b", Type::Number()}});
  Value o = Value::Object(t, {{"a", Value::String("x")}, {"zzz", Value::Bool(true)}});
  // The length comes from the type, not from the entries given: "zzz" is dropped and the missing
  // "b" is added as a null of its declared type.
  EXPECT_EQ(o.Length(), 2u);
  EXPECT_TRUE(o.GetAttr("b").IsNull());
  EXPECT_EQ(o.GetAttr("b").type(), Type::Number());
  // Asking for a name outside the type is not an error; it gives a value of the default Type.
  EXPECT_EQ(o.GetAttr("zzz").type(), Type());
}

TEST(ValueTest, ContainsUnknownLooksInside) {
  // The list itself is known and only its second element is not, so IsUnknown on the list would
  // miss it.
  Value inner = Value::List(Type::String(), {Value::String("a"), Value::Unknown(Type::String())});
  EXPECT_TRUE(inner.ContainsUnknown());
  EXPECT_FALSE(inner.IsWhollyKnown());
  // A null is a settled value, so it counts as wholly known.
  EXPECT_TRUE(Value::Null(Type::String()).IsWhollyKnown());
}

TEST(ValueTest, TypeJsonIsTheHostsNotation) {
  EXPECT_EQ(Type::String().ToJson(), "\"string\"");
  EXPECT_EQ(Type::List(Type::Number()).ToJson(), "[\"list\",\"number\"]");
  EXPECT_EQ(Type::Map(Type::Bool()).ToJson(), "[\"map\",\"bool\"]");
  // Attributes are declared as b, a but must be printed as a, b, so that the text does not depend
  // on the order of declaration.
  EXPECT_EQ(Type::Set(Type::Object({{"b", Type::String()}, {"a", Type::Number()}})).ToJson(),
            "[\"set\",[\"object\",{\"a\":\"number\",\"b\":\"string\"}]]");
}

TEST(EquivalenceTest, NullReadsAsTheZeroValue) {
  struct Case {
    const char* name;
    Value a, b;
    bool equivalent;
  };
  const Case cases[] = {
      {"null and empty string", Value::Null(Type::String()), Value::String(""), true},
      {"null and false", Value::Null(Type::Bool()), Value::Bool(false), true},
      {"null and 0", Value::Null(Type::Number()), Value::Int(0), true},
      {"null and empty map", Value::Null(Type::Map(Type::String())), Value::StringMap({}), true},
      {"null and empty list", Value::Null(Type::List(Type::String())), Value::StringList({}), true},
      {"empty and non-empty map", Value::StringMap({}), Value::StringMap({{"a", "1"}}), false},
      {"unknown and zero", Value::Unknown(Type::String()), Value::String(""), false},
      {"different text", Value::String("a"), Value::String("b"), false},
      {"null inside an object",
       Value::ObjectOf({{"a", Value::Null(Type::String())}}),
       Value::ObjectOf({{"a", Value::String("")}}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Equivalent(c.a, c.b), c.equivalent);
    // Run in both directions because Equivalent handles a null on the left and a null on the right
    // in separate branches.
    EXPECT_EQ(Equivalent(c.b, c.a), c.equivalent);
  }
}

// Expected results are compared as DebugString text, which shows the filled-in null in the map to
// object case; the type is checked separately, as the text need not reveal it.
TEST(ConvertTest, ConvertsSafeShapesAndRefusesOthers) {
  struct Case {
    const char* name;
    Value in;
    Type to;
    const char* result;  // DebugString, or nullptr for an error
  };
  const Case cases[] = {
      {"number to string", Value::Int(5), Type::String(), "\"5\""},
      {"bool to string", Value::Bool(true), Type::String(), "\"true\""},
      {"numeric text to number", Value::String("42"), Type::Number(), "42"},
      {"text to number", Value::String("x"), Type::Number(), nullptr},
      {"text to bool", Value::String("false"), Type::Bool(), "false"},
      {"list to string", Value::StringList({"a"}), Type::String(), nullptr},
      {"map to object",
       Value::StringMap({{"a", "1"}}),
       Type::Object({{"a", Type::Number()}, {"b", Type::String()}}), "{\"a\" = 1, \"b\" = null}"},
      {"map with an unknown key to object", Value::StringMap({{"z", "1"}}),
       Type::Object({{"a", Type::String()}}), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same path "k" serves all rows, since only success or failure is checked here; the
    // wording of an error is tested at the end.
    auto r = ConvertTo(c.in, c.to, "k");
    if (c.result == nullptr) {
      EXPECT_FALSE(r.ok());
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->type(), c.to);
    EXPECT_EQ(r->DebugString(), c.result);
  }
  // A list becomes a set: the set's own order, duplicates gone.
  auto s = ConvertTo(Value::StringList({"b", "a", "b"}), Type::Set(Type::String()), "k");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, Value::StringSet({"a", "b"}));
  // The path given by the caller leads the message, followed by the wanted type and then the
  // actual one with its element type.
  EXPECT_EQ(ConvertTo(Value::StringList({"a"}), Type::String(), "names").error().message(),
            "names: a value of type string is required, got list of string");
}

}  // namespace
}  // namespace framework
