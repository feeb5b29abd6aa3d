#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/process.h"

namespace platform {

std::string GetEnv(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::optional<std::string> LookupEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void WaitForStdinClosed() {
  char buf[512];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

void ExitNow(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace platform

namespace platform {

void CloseDescriptor(int fd) { ::close(fd); }

}  // namespace platform
