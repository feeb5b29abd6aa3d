#include "base/local_time.h"

#include <gtest/gtest.h>

#include <ctime>

namespace base {
namespace {

// The offset is worked out from the local fields by a calendar computation of
// our own: taken back out, it must give the UTC fields of the same moment, on
// whatever day and in whatever time zone the test runs.
TEST(LocalTime, TheOffsetLeadsBackToTheMomentItself) {
  const std::time_t moments[] = {
      0,           // 1970-01-01
      951782400,   // 2000-02-29, a leap day of a century year
      978307199,   // 2000-12-31 23:59:59
      1709164800,  // 2024-02-29
      1700000000,  // 2023-11-14, the tests' file times
      4102444800,  // 2100-01-01, no leap year
  };
  for (const std::time_t t : moments) {
    SCOPED_TRACE(t);
    const LocalTime local = ToLocalTime(t);
    EXPECT_LT(local.utc_offset_seconds > 0 ? local.utc_offset_seconds : -local.utc_offset_seconds,
              15 * 3600);
    const std::time_t shifted = t + local.utc_offset_seconds;
    const std::tm utc = *std::gmtime(&shifted);
    EXPECT_EQ(utc.tm_year, local.fields.tm_year);
    EXPECT_EQ(utc.tm_mon, local.fields.tm_mon);
    EXPECT_EQ(utc.tm_mday, local.fields.tm_mday);
    EXPECT_EQ(utc.tm_hour, local.fields.tm_hour);
    EXPECT_EQ(utc.tm_min, local.fields.tm_min);
    EXPECT_EQ(utc.tm_sec, local.fields.tm_sec);
  }
}

}  // namespace
}  // namespace base
