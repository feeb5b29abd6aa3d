/*
 * Table-driven checks of the version choice and the port range, covering both the results and the
 * exact error texts.
 */
#include "plugin/negotiation.h"

#include <gtest/gtest.h>

namespace plugin {
namespace {

TEST(NegotiateProtocolVersion, ParsesPiecesAsTheHostWritesThem) {
  struct Case {
    const char* offered;
    int version;
    std::vector<std::string> invalid;
  };
  // "3,2" parses but matches nothing and falls back to 4. In "5 ,4" the blank spoils the 5, so 4
  // wins. "-5" is a valid integer and is not reported, unlike the piece with a tab, which appears
  // escaped in the message.
  const Case cases[] = {
      {"", 4, {}},
      {"+5", 5, {}},
      {"05", 5, {}},
      {"3,2", 4, {}},
      {"5,", 5, {"server sent invalid plugin version \"\""}},
      {"5 ,4", 4, {"server sent invalid plugin version \"5 \""}},
      {"99999999999999999999,5", 5,
       {"server sent invalid plugin version \"99999999999999999999\""}},
      {"-5,x\ty", 4, {"server sent invalid plugin version \"x\\ty\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered);
    std::vector<std::string> invalid;
    EXPECT_EQ(NegotiateProtocolVersion(c.offered, [&](const std::string& m) { invalid.push_back(m); }),
              c.version);
    EXPECT_EQ(invalid, c.invalid);
  }
}

TEST(ReadPortRange, AcceptsSigned32BitDecimalsOnly) {
  struct Case {
    const char* min;
    const char* max;
    std::string error;  // empty: accepted
  };
  // The second row holds both 32-bit limits and the third goes one below the lower limit. In the
  // last row both values parse and only their order is wrong.
  const Case cases[] = {
      {"", "", ""},
      {"-2147483648", "2147483647", ""},
      {"-2147483649", "", "Couldn't get value from PLUGIN_MIN_PORT: strconv.ParseInt: parsing "
                          "\"-2147483649\": value out of range"},
      {"", " 1", "Couldn't get value from PLUGIN_MAX_PORT: strconv.ParseInt: parsing \" 1\": "
                 "invalid syntax"},
      {"1", "-1", "ENV_MIN_PORT value of 1 is greater than PLUGIN_MAX_PORT value of -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.min) + ".." + c.max);
    auto range = ReadPortRange(c.min, c.max);
    EXPECT_EQ(range.ok() ? "" : range.error().message(), c.error);
  }
}

}  // namespace
}  // namespace plugin
