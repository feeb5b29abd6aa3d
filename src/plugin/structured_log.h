// The serving machinery's structured logger: one JSON object per line on the
// real standard error, keys in ascending order ("@level", "@message",
// "@timestamp" and the record's own pairs). Created at trace level, so every
// record is written. Thread-safe; each record is one write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace plugin {

enum class LogLevel { kTrace, kDebug, kInfo, kWarn, kError };

// A record value; an error is written as its message text.
using LogValue = std::variant<std::string, int64_t, bool, base::Error>;
using LogFields = std::vector<std::pair<std::string, LogValue>>;

// Renders one record (without the line feed) at the given local time text.
std::string RenderLogRecord(LogLevel level, std::string_view message, const LogFields& fields,
                            const std::string& timestamp);

// Local time now in RFC 3339 with six fractional digits: "2026-12-20T22:40:01.123456Z"
// or "...+01:00".
std::string LogTimestampNow();

// Writes one record to the plain logger's descriptor (the real standard error).
void StructuredLog(LogLevel level, std::string_view message, const LogFields& fields = {});

}  // namespace plugin
