// The plain logger behind every bracketed-level line ("[DEBUG] ...") of the
// program. Each line goes out whole, in one write, behind the local date and
// time ("2026/12/20 22:40:01 "), so lines of concurrent calls never interleave
// mid-line. No filtering happens here: the host filters by level.
//
// Thread-safe. The sink is the real standard error unless a test replaces it.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace base {

// Writes one line (a line feed is added unless the text already ends in one),
// with every registered secret masked (base/masked_secrets.h).
void Log(std::string_view text);

template <class... Args>
void Logf(fmt::format_string<Args...> format, Args&&... args) {
  Log(fmt::format(format, std::forward<Args>(args)...));
}

// Where finished lines go. `fd` is used when no capture function is set.
void SetLogFd(int fd);
int LogFd();

// Routes every finished line (prefix included, line feed included) to `capture`
// instead of the file descriptor; an empty function restores the descriptor.
// Meant for tests.
void SetLogCapture(std::function<void(std::string_view)> capture);

// Writes all of `data` to the descriptor `fd`, retrying on interruption; the
// one way the loggers put bytes out.
void WriteAll(int fd, std::string_view data);

// The local date-and-time prefix, for example "2026/12/20 22:40:01 ".
std::string LogPrefixNow();

}  // namespace base
