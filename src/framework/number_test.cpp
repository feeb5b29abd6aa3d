#include "framework/number.h"

#include <gtest/gtest.h>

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
}

}  // namespace
}  // namespace framework
