#include "plugin/structured_log.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>

#include "base/local_time.h"
#include "base/log.h"
#include "base/masked_secrets.h"

namespace plugin {
namespace {

const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kTrace:
      return "trace";
    case LogLevel::kDebug:
      return "debug";
    case LogLevel::kInfo:
      return "info";
    case LogLevel::kWarn:
      return "warn";
    case LogLevel::kError:
      return "error";
  }
  return "error";
}

nlohmann::json ToJson(const LogValue& value) {
  return std::visit(
      [](const auto& v) -> nlohmann::json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, base::Error>) {
          return v.message();
        } else {
          return v;
        }
      },
      value);
}

}  // namespace

std::string LogTimestampNow() {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  const base::LocalTime local = base::ToLocalTime(seconds);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local.fields);
  char frac[16];
  std::snprintf(frac, sizeof frac, ".%06ld", static_cast<long>(micros % 1000000));
  std::string out = std::string(date) + frac;
  long offset = local.utc_offset_seconds;
  if (offset == 0) return out + "Z";
  const char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  return out + fmt::format("{}{:02}:{:02}", sign, offset / 3600, (offset % 3600) / 60);
}

std::string RenderLogRecord(LogLevel level, std::string_view message, const LogFields& fields,
                            const std::string& timestamp) {
  // nlohmann's object keeps its members in ascending key order.
  nlohmann::json record = nlohmann::json::object();
  record["@level"] = LevelName(level);
  record["@message"] = std::string(message);
  record["@timestamp"] = timestamp;
  // Fields go into a copy, so record still holds just the standard members if the dump below
  // fails. A field keyed "@message" replaces the standard one in the copy.
  nlohmann::json with_fields = record;
  for (const auto& [key, value] : fields) with_fields[key] = ToJson(value);
  try {
    return with_fields.dump();
  } catch (const nlohmann::json::exception&) {
    // dump() throws on invalid UTF-8. The fallback drops the fields and substitutes bad bytes,
    // since the message itself may hold them.
    record["@warn"] = "logging contained values that don't serialize to json";
    return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

void StructuredLog(LogLevel level, std::string_view message, const LogFields& fields) {
  std::string line = RenderLogRecord(level, message, fields, LogTimestampNow());
  if (base::HasMaskedSecrets()) line = base::MaskSecrets(line);
  line.push_back('\n');
  base::WriteAll(base::LogFd(), line);
}

}  // namespace plugin
