// The local date and time of a moment, with the offset of local time from UTC
// then, for the time stamps of log lines. Standard C++ only: the C library's
// std::localtime, whose result lives in storage shared by the process, is
// called under a lock of this file's own and copied out.
#pragma once

#include <ctime>

namespace base {

struct LocalTime {
  std::tm fields{};          // year, month, day, hour, minute, second, ...
  long utc_offset_seconds = 0;  // local time minus UTC (east of Greenwich: positive)
};

// Thread-safe.
LocalTime ToLocalTime(std::time_t t);

}  // namespace base
