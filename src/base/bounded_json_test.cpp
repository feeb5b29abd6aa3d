#include "base/bounded_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace base {
namespace {

// `levels` times `open`, then `inner`, then `levels` times `close`.
std::string Nested(size_t levels, const char* open, const char* close, const char* inner = "") {
  std::string out;
  for (size_t i = 0; i < levels; ++i) out += open;
  out += inner;
  for (size_t i = 0; i < levels; ++i) out += close;
  return out;
}

TEST(ParseBoundedJSONTest, AcceptsDocumentsUpToTheBound) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"scalar", "\"text\""},
      {"object", R"({"a":[1,2.5,true,null],"b":{"c":"d"}})"},
      {"64 arrays", Nested(64, "[", "]")},
      {"64 objects", Nested(64, "{\"k\":", "}", "1")},
      {"64 mixed", Nested(32, "[{\"k\":", "}]", "1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto j = ParseBoundedJSON(c.text, "test input");
    ASSERT_TRUE(j.ok()) << j.error().message();
    EXPECT_EQ(*j, nlohmann::json::parse(c.text));
  }
}

TEST(ParseBoundedJSONTest, RefusesBrokenAndTooDeepInputNamingIt) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"65 arrays", Nested(65, "[", "]"), "private data: value nested deeper than 64 levels"},
      {"65 objects", Nested(65, "{\"k\":", "}", "1"),
       "private data: value nested deeper than 64 levels"},
      {"90,000 arrays, unclosed", std::string(90000, '['),
       "private data: value nested deeper than 64 levels"},
      {"90,000 arrays", Nested(90000, "[", "]"),
       "private data: value nested deeper than 64 levels"},
      {"empty", "",
       "private data: [json.exception.parse_error.101] parse error at line 1, column 1: syntax "
       "error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {"trailing bytes", "{} x",
       "private data: [json.exception.parse_error.101] parse error at line 1, column 4: syntax "
       "error while parsing value - invalid literal; last read: '{} x'; expected end of input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto j = ParseBoundedJSON(c.text, "private data");
    ASSERT_FALSE(j.ok());
    EXPECT_EQ(j.error().message(), c.want);
  }
}

// For input that may hold secrets a syntax error says where it is and what
// kind of token was met or wanted, never the text read.
TEST(ParseBoundedJSONTest, WithoutTextNamesThePlaceAndKindButNoneOfTheText) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const std::string at = "headers: [json.exception.parse_error.101] parse error at ";
  const Case cases[] = {
      {"a string without its closing quote", R"({"X-Token": "s3cret-open)",
       at + "line 1, column 25: syntax error while parsing value - invalid string: missing "
            "closing quote"},
      {"a bare word", R"({"X-Token": s3cret})",
       at + "line 1, column 13: syntax error while parsing value - invalid literal"},
      {"trailing words", R"({"X-A": "a"} s3cret)",
       at + "line 1, column 14: syntax error while parsing value - invalid literal"},
      {"a bare word on a later line", "{\"a\":\n \"b\",\n s3cret}",
       at + "line 3, column 2: syntax error while parsing object key - invalid literal"},
      {"a control character in a string", "{\"X-A\": \"s3cret\tx\"}",
       at + "line 1, column 16: syntax error while parsing value - invalid string: control "
            "character U+0009 (HT) must be escaped to \\u0009 or \\t"},
      {"a token of the wrong kind", R"({"X-A" "s3cret"})",
       at + "line 1, column 15: syntax error while parsing object separator - unexpected string "
            "literal; expected ':'"},
      {"a number beyond a double's range", R"({"X-A": 1e999})",
       "headers: number overflow at line 1, column 13"},
      {"nested too deep", Nested(65, "[", "]", "\"s3cret\""),
       "headers: value nested deeper than 64 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto j = ParseBoundedJSON(c.text, "headers", SyntaxErrorText::kWithoutText);
    ASSERT_FALSE(j.ok());
    EXPECT_EQ(j.error().message(), c.want);
  }
}

}  // namespace
}  // namespace base
