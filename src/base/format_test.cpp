/*
 * Pins down the formatters' exact output with tables of inputs and expected texts, run in loops
 * that name the failing case. The quoting and duration tables lean on boundaries: malformed UTF-8,
 * invisible characters, unit changes and the extremes of the 64-bit range.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(QuoteTest, EscapesLikeGo) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string_view want;
  };
  // The control-character input gives its length explicitly, because its first byte is NUL and
  // would otherwise end the text. The malformed sequences expect one \x escape per byte, while a
  // correctly encoded U+FFFD must pass through unchanged, which tells a real replacement character
  // from a decoding failure.
  const Case cases[] = {
      {"empty", "", R"("")"},
      {"plain", "app-name_1", R"("app-name_1")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"named control escapes", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"other controls as \\x", std::string_view("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"printable non-ASCII kept", "h\u00e9llo \u65e5\u672c \U0001F600",
       "\"h\u00e9llo \u65e5\u672c \U0001F600\""},
      {"combining mark kept", "e\u0301", "\"e\u0301\""},
      {"letter new in Unicode 15 kept", "\U0001E030", "\"\U0001E030\""},
      {"no-break space", "\u00a0", R"("\u00a0")"},
      {"soft hyphen", "\u00ad", R"("\u00ad")"},
      {"C1 control", "\u0085", R"("\u0085")"},
      {"zero-width space", "\u200b", R"("\u200b")"},
      {"line separator", "\u2028", R"("\u2028")"},
      {"byte order mark", "\ufeff", R"("\ufeff")"},
      {"private use", "\ue000", R"("\ue000")"},
      {"unassigned astral", "\U0010ffff", R"("\U0010ffff")"},
      {"astral format char", "\U000e0001", R"("\U000e0001")"},
      {"invalid byte", "a\xffz", R"("a\xffz")"},
      {"truncated sequence", "a\xc3", R"("a\xc3")"},
      {"overlong slash", "\xc0\xaf", R"("\xc0\xaf")"},
      {"encoded surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"replacement char itself is printable", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

TEST(FormatListTest, BracketsAndBlanks) {
  EXPECT_EQ(FormatList({}), "[]");
  EXPECT_EQ(FormatList({"succeeded"}), "[succeeded]");
  // An empty item still gets its separators, hence two blanks in a row, and a blank inside an item
  // is not quoted.
  EXPECT_EQ(FormatList({"a", "", "b c"}), "[a  b c]");
}

TEST(FormatMapTest, KeyOrderInMapBrackets) {
  EXPECT_EQ(FormatMap({}), "map[]");
  EXPECT_EQ(FormatMap({{"B", "2"}, {"A", "1"}}), "map[A:1 B:2]");
  // Blanks and colons in keys or values are written unescaped, so the text can't be parsed back
  // reliably.
  EXPECT_EQ(FormatMap({{"K", ""}, {"a b", "x:y"}}), "map[K: a b:x:y]");
}

TEST(JoinTest, SeparatorOnlyBetweenItems) {
  EXPECT_EQ(Join({}, ", "), "");
  EXPECT_EQ(Join({"succeeded"}, ", "), "succeeded");
  // The empty middle item keeps both of its separators.
  EXPECT_EQ(Join({"succeeded", "", "ok"}, ", "), "succeeded, , ok");
}

TEST(FormatRecordTest, NamesAndValuesInBraces) {
  EXPECT_EQ(FormatRecord({}), "{}");
  EXPECT_EQ(FormatRecord({{"Enabled", "true"}}), "{Enabled:true}");
  // The inner record is rendered first and passed in as a plain value.
  EXPECT_EQ(FormatRecord({{"Name", "web"}, {"Inner", FormatRecord({{"Size", "1"}})}}),
            "{Name:web Inner:{Size:1}}");
}

TEST(FormatDurationTest, MatchesGoDurationString) {
  struct Case {
    Duration in;
    const char* want;
  };
  // Values sit on either side of each unit change, such as 999ns and 1us. The two extremes differ
  // in their last digit, 7 against 8, because the negative range reaches one further; its
  // magnitude doesn't fit in a signed 64-bit integer.
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1us, "1\u00b5s"},
      {1500ns, "1.5\u00b5s"},
      {100ms, "100ms"},
      {1500us, "1.5ms"},
      {999999999ns, "999.999999ms"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {30s, "30s"},
      {61s, "1m1s"},
      {20min, "20m0s"},
      {1h, "1h0m0s"},
      {26h, "26h0m0s"},
      {1h + 1min + 1s + 1ns, "1h1m1.000000001s"},
      {-1s, "-1s"},
      {-1500ns, "-1.5\u00b5s"},
      {Duration(std::numeric_limits<int64_t>::max()), "2562047h47m16.854775807s"},
      {Duration(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatDuration(c.in), c.want);
  }
}

TEST(FormatUTCTimeTest, DateTimeFractionAndZone) {
  using std::chrono::system_clock;
  // Converts to the system clock's own tick, which the standard leaves to the implementation.
  const auto at = [](int64_t ns) {
    return system_clock::time_point(
        std::chrono::duration_cast<system_clock::duration>(std::chrono::nanoseconds(ns)));
  };
  struct Case {
    int64_t ns_since_epoch;
    const char* want;
  };
  // The fractions check that only trailing zeros go: 100 ns prints as .0000001, keeping its six
  // leading zeros. The others cover the leap day of 2000, a century year, and a moment just before
  // the epoch, which must fall on the previous day.
  const Case cases[] = {
      {0, "1970-01-01 00:00:00 +0000 UTC"},
      {1'797'806'401'000'000'000, "2026-12-20 22:40:01 +0000 UTC"},
      {1'797'806'401'500'000'000, "2026-12-20 22:40:01.5 +0000 UTC"},
      {1'797'806'401'123'456'789, "2026-12-20 22:40:01.123456789 +0000 UTC"},
      {1'797'806'401'000'000'100, "2026-12-20 22:40:01.0000001 +0000 UTC"},
      {951'782'400'000'000'000, "2000-02-29 00:00:00 +0000 UTC"},
      {-1, "1969-12-31 23:59:59.999999999 +0000 UTC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatUTCTime(at(c.ns_since_epoch)), c.want);
  }
}

}  // namespace
}  // namespace base
