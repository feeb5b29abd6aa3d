#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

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

void KeepFreedMemoryForReuse() {
#if defined(__GLIBC__)
  // Blocks up to 32 MiB (the most glibc allows) come from the heaps rather
  // than from mappings of their own, which are unmapped on free; the heaps
  // shrink only once 64 MiB at their top are free. Both settings also stop
  // glibc from moving the thresholds on its own. One heap for all threads
  // (their small blocks still come from per-thread caches without a lock):
  // with a heap per thread, what gRPC's threads free is kept from the
  // handler's, and a large call's peak adds up across them.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_ARENA_MAX, 1);
#endif
}

unsigned UsableCpuCount() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

bool IsOutOfDescriptors(long os_error) { return os_error == EMFILE || os_error == ENFILE; }

void ReleaseFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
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
