/*
 * Pins the exact text RenderLogRecord returns for a fixed time by comparing whole records, so key
 * order, value formats and the handling of bad bytes are checked together.
 */
#include "plugin/structured_log.h"

#include <gtest/gtest.h>

namespace plugin {
namespace {

TEST(RenderLogRecord, WritesKeysInAscendingOrderWithErrorsAsText) {
  const std::string ts = "2026-12-20T22:40:01.123456Z";
  struct Case {
    LogLevel level;
    LogFields fields;
    std::string expected;
  };
  // "Upper" is given last but expected before "error", as capitals sort below small letters. The
  // lone byte \xff is not valid UTF-8, so its field gives way to "@warn".
  const Case cases[] = {
      {LogLevel::kTrace, {}, R"({"@level":"trace","@message":"m","@timestamp":"2026-12-20T22:40:01.123456Z"})"},
      {LogLevel::kError,
       {{"zeta", int64_t{3}}, {"error", base::Error::New("boom")}, {"Upper", true}},
       R"({"@level":"error","@message":"m","@timestamp":"2026-12-20T22:40:01.123456Z","Upper":true,"error":"boom","zeta":3})"},
      {LogLevel::kWarn,
       {{"bad", std::string("\xff")}},
       R"({"@level":"warn","@message":"m","@timestamp":"2026-12-20T22:40:01.123456Z","@warn":"logging contained values that don't serialize to json"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(RenderLogRecord(c.level, "m", c.fields, ts), c.expected);
  }
}

}  // namespace
}  // namespace plugin
