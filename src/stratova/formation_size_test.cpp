/*
 * Checks formatSize on a table of values: the casing of the first and later segments, and the
 * inputs that give an empty text.
 */
#include "stratova/formation_size.h"

#include <gtest/gtest.h>

#include "framework/type.h"

namespace stratova {
namespace {

using framework::Value;

TEST(FormatSizeTest, WritesSizesAsThePlatformDoes) {
  struct Case {
    const char* name;
    Value value;
    std::string want;
  };
  // In "-x-" the first segment is empty, "x" is a later one and is upper-cased whole, and the
  // empty last one still keeps its dash. In "sTANDARD-1x" just the "s" of the first segment
  // changes, since its other letters are copied as they are.
  const Case cases[] = {
      {"two segments", Value::String("standard-1x"), "Standard-1X"},
      {"every later segment whole", Value::String("a-b-c"), "A-B-C"},
      {"one segment", Value::String("hobby"), "Hobby"},
      {"already the platform's", Value::String("Performance-L"), "Performance-L"},
      {"other letters of the first segment stay", Value::String("sTANDARD-1x"), "STANDARD-1X"},
      {"every word of the first segment", Value::String("private space-s"), "Private Space-S"},
      {"empty segments", Value::String("-x-"), "-X-"},
      {"empty", Value::String(""), ""},
      {"null", Value::Null(framework::Type::String()), ""},
      {"unknown", Value::Unknown(framework::Type::String()), ""},
      {"not a string", Value::Int(2), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatSize(c.value), c.want);
  }
}

}  // namespace
}  // namespace stratova
