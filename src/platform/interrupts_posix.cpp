#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/interrupts.h"

namespace platform {
namespace {

int g_wake_write_fd = -1;

// Only async-signal-safe work here: one byte into the self-pipe. When the pipe
// is full the interrupt is dropped, which is harmless since it is only counted.
void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(g_wake_write_fd, &byte, 1);
  errno = saved;
}

}  // namespace

void WatchInterrupts(std::function<void()> on_interrupt) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  g_wake_write_fd = fds[1];

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);

  std::thread([read_fd = fds[0], on_interrupt = std::move(on_interrupt)] {
    char buf[64];
    for (;;) {
      ssize_t n = ::read(read_fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) on_interrupt();
    }
  }).detach();
}

}  // namespace platform
