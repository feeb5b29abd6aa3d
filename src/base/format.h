// Formatting of the system's messages in the verbs its texts are written in:
// %q quoting, %v lists and maps, %+v records, durations as hours, minutes and
// seconds, and the time text used as an identifier. Pure functions;
// thread-safe.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"

namespace base {

// A double-quoted text with Go-style escapes (\", \\, \n, \t, \xNN, \uNNNN ...),
// as %q and %#v print a string.
std::string Quote(std::string_view text);

// Elements in square brackets separated by blanks, as %v prints a list: "[a b]".
std::string FormatList(const std::vector<std::string>& items);

// Entries in key order as %v prints a map: "map[A:1 B:2]".
std::string FormatMap(const std::map<std::string, std::string>& entries);

// The items with `separator` between them: Join({"a", "b"}, ", ") is "a, b".
std::string Join(const std::vector<std::string>& items, std::string_view separator);

// A record as %+v prints it: field names and values in braces, fields separated
// by blanks: {{"Enabled", "true"}} gives "{Enabled:true}". Values are written as
// given, so a caller renders each (a nested record, a quoted text) beforehand.
std::string FormatRecord(const std::vector<std::pair<std::string, std::string>>& fields);

// A duration as hours, minutes and seconds with the smallest exact unit:
// "20m0s", "1.5s", "26h0m0s", "0s", "100ms", "1µs".
std::string FormatDuration(Duration d);

// The moment `t` in UTC as "2006-01-02 15:04:05.999999999 +0000 UTC":
// up to nine fractional digits, trailing zeros dropped (no dot when none remain).
std::string FormatUTCTime(std::chrono::system_clock::time_point t);

}  // namespace base
