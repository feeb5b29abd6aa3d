/*
 * Runs the repair over a table of valid, truncated, overlong and out-of-range texts. The number of
 * replacement characters wanted shows that a bad sequence is replaced byte by byte, not as a unit.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(ValidUTF8Test, ReplacesEachInvalidByteAndKeepsValidText) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string_view want;
  };
  // The explicit length 5 carries the text past its embedded NUL. For E6 97 before z, E6 fails for
  // lack of a third valid byte, then 97 fails as a lone continuation, which makes two
  // replacements.
  const Case cases[] = {
      {"empty", "", ""},
      {"ASCII with controls", std::string_view("a\x00\x7f z", 5),
       std::string_view("a\x00\x7f z", 5)},
      {"multi-byte kept", "h\u00e9llo \u65e5\u672c \U0001F600",
       "h\u00e9llo \u65e5\u672c \U0001F600"},
      {"reason phrase", "502 Bad\xff Gateway", "502 Bad\uFFFD Gateway"},
      {"truncated sequence at the end", "a\xc3", "a\uFFFD"},
      {"truncated sequence before ASCII", "\xe6\x97z", "\uFFFD\uFFFDz"},
      {"overlong slash", "\xc0\xaf", "\uFFFD\uFFFD"},
      {"surrogate", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"lone continuation", "\x80x", "\uFFFDx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidUTF8(c.in), c.want);
  }
}

}  // namespace
}  // namespace base
