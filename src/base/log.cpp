#include "base/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "base/local_time.h"
#include "base/masked_secrets.h"
#include "base/mutex.h"

namespace base {
namespace {

std::atomic<int> g_fd{2};
Mutex g_capture_mu;
std::function<void(std::string_view)> g_capture QV_GUARDED_BY(g_capture_mu);
// Lets Log skip the mutex when no capture is set.
std::atomic<bool> g_has_capture{false};

}  // namespace

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // Interrupted before anything was written, so the same bytes are tried again; other errors
      // drop the rest.
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

std::string LogPrefixNow() {
  const LocalTime local = ToLocalTime(std::time(nullptr));
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local.fields);
  return std::string(buf, n);
}

void Log(std::string_view text) {
  std::string masked;
  if (HasMaskedSecrets()) {
    masked = MaskSecrets(text);
    text = masked;
  }
  std::string line = LogPrefixNow();
  line.append(text);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  if (g_has_capture.load(std::memory_order_acquire)) {
    MutexLock lock(g_capture_mu);
    if (g_capture) {
      g_capture(line);
      return;
    }
  }
  WriteAll(g_fd.load(), line);
}

void SetLogFd(int fd) { g_fd.store(fd); }
int LogFd() { return g_fd.load(); }

void SetLogCapture(std::function<void(std::string_view)> capture) {
  MutexLock lock(g_capture_mu);
  g_capture = std::move(capture);
  g_has_capture.store(static_cast<bool>(g_capture), std::memory_order_release);
}

}  // namespace base
