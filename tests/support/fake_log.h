// Captures the plain logger's lines for the life of the object, without their
// date-and-time prefix, so tests can assert on exact log texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "base/mutex.h"

namespace fake {

class LogCapture {
 public:
  LogCapture() {
    base::SetLogCapture([this](std::string_view line) {
      // The prefix is "YYYY/MM/DD HH:MM:SS " (20 characters).
      std::string text(line.size() >= 20 ? line.substr(20) : line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      base::MutexLock lock(mu_);
      lines_.push_back(std::move(text));
    });
  }
  ~LogCapture() { base::SetLogCapture(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() const {
    base::MutexLock lock(mu_);
    return lines_;
  }
  // The lines that begin with `prefix`.
  std::vector<std::string> LinesStartingWith(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& l : Lines()) {
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
  }
  // Whether any line contains `text`.
  bool Contains(std::string_view text) const {
    for (const auto& l : Lines()) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable base::Mutex mu_;
  std::vector<std::string> lines_ QV_GUARDED_BY(mu_);
};

}  // namespace fake
