#include "base/local_time.h"

#include "base/mutex.h"

namespace base {
namespace {

Mutex g_localtime_mu;

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar
// (H. Hinnant's days_from_civil).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

}  // namespace

LocalTime ToLocalTime(std::time_t t) {
  LocalTime out;
  {
    MutexLock lock(g_localtime_mu);
    if (const std::tm* local = std::localtime(&t)) out.fields = *local;
  }
  const std::tm& f = out.fields;
  // The local fields read as if they were UTC, less the moment itself.
  const long long as_utc =
      DaysFromCivil(f.tm_year + 1900LL, static_cast<unsigned>(f.tm_mon + 1),
                    static_cast<unsigned>(f.tm_mday)) * 86400 +
      f.tm_hour * 3600LL + f.tm_min * 60LL + f.tm_sec;
  out.utc_offset_seconds = static_cast<long>(as_utc - static_cast<long long>(t));
  return out;
}

}  // namespace base
