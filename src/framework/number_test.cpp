#include "framework/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace framework {
namespace {

TEST(NumberTest, ParseChoosesTheExactForm) {
  struct Case {
    const char* text;
    Number::Form form;
    const char* printed;
  };
  const Case cases[] = {
      {"12", Number::Form::kInt, "12"},
      {"-7", Number::Form::kInt, "-7"},
      {"12.0", Number::Form::kInt, "12"},  // whole: an integer
      {"1e3", Number::Form::kInt, "1000"},
      {"1.5", Number::Form::kFloat, "1.5"},  // exactly a double
      {"0.1", Number::Form::kDecimal, "0.1"},  // no double is exactly 0.1
      {"9223372036854775807", Number::Form::kInt, "9223372036854775807"},
      {"9223372036854775808", Number::Form::kFloat, "9223372036854775808"},  // 2^63, exact
      {"123456789012345678901234567890", Number::Form::kDecimal, "123456789012345678901234567890"},
      {"+Inf", Number::Form::kFloat, "+Inf"},
      {"-Inf", Number::Form::kFloat, "-Inf"},
      {"NaN", Number::Form::kFloat, "NaN"},
      // A whole number in the 64-bit range is an integer, read from its
      // digits: through a double these two would round to a neighbour.
      {"9007199254740993.0", Number::Form::kInt, "9007199254740993"},
      {"-9223372036854775808.0", Number::Form::kInt, "-9223372036854775808"},
      {"1.2e1", Number::Form::kInt, "12"},
      // Not whole, though the nearest double is.
      {"1.00000000000000000001", Number::Form::kDecimal, "1.00000000000000000001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto n = Number::Parse(c.text);
    ASSERT_TRUE(n.ok()) << n.error().message();
    EXPECT_EQ(n->form(), c.form);
    EXPECT_EQ(n->ToString(), c.printed);
  }
  for (const char* bad : {"", "abc", "1.2.3", "12x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Number::Parse(bad).ok());
  }
}

TEST(NumberTest, WholeDoublesBecomeIntegersAndEqualityFollowsValue) {
  EXPECT_TRUE(Number::Float(3.0).IsInt());
  EXPECT_FALSE(Number::Float(3.5).IsInt());
  EXPECT_EQ(Number::Float(3.0), Number::Int(3));
  EXPECT_EQ(*Number::Parse("1.5"), Number::Float(1.5));
  EXPECT_NE(Number::Int(1), Number::Int(2));
  EXPECT_EQ(Number::Float(2.75).AsInt(), 2);
  EXPECT_EQ(Number::Float(std::numeric_limits<double>::infinity()).AsInt(),
            std::numeric_limits<int64_t>::max());
  // Equality is structural: a NaN equals a NaN, however it was written.
  EXPECT_EQ(Number::Float(std::nan("")), *Number::Parse("NaN"));
  EXPECT_EQ(Number::Compare(Number::Float(std::nan("")), Number::Float(-std::nan("1"))), 0);
  EXPECT_NE(Number::Float(std::nan("")), Number::Float(0));
}

// The integer form holds exactly the whole numbers of the 64-bit range, what
// AsInt gives exactly; every other number is told whole or not.
TEST(NumberTest, OnlyTheIntegerFormHoldsA64BitInteger) {
  struct Case {
    const char* name;
    Number n;
    bool is_int, whole;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"-1", Number::Int(-1), true, true},
      {"the smallest", Number::Float(-9223372036854775808.0), true, true},
      {"2^63", Number::Float(9223372036854775808.0), false, true},
      {"1e308", Number::Float(1e308), false, true},
      {"1e400", *Number::Parse("1e400"), false, true},
      {"a huge whole decimal", *Number::Parse("123456789012345678901234567890.0"), false, true},
      {"1.5", Number::Float(1.5), false, false},
      {"0.1", *Number::Parse("0.1"), false, false},
      {"infinity", Number::Float(inf), false, false},
      {"NaN", Number::Float(std::nan("")), false, false},
      {"NaN as text", *Number::Parse("nan"), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.n.IsInt(), c.is_int);
    EXPECT_EQ(c.n.IsWhole(), c.whole);
  }
}

}  // namespace
}  // namespace framework
