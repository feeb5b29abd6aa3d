#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/stdio.h"

namespace platform {
namespace {

void DrainLines(int fd, std::function<void(std::string_view)> on_line) {
  std::string pending;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    // A line may span reads: "ab\ncd" delivers "ab" and keeps "cd", and a following "e\n" delivers
    // "cde". The view passed on is valid only during the call.
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      on_line(std::string_view(pending).substr(start, nl - start));
    }
    pending.erase(0, start);
    // A writer that never sends a line feed must not make us hold its output forever.
    if (pending.size() > 64 * 1024) {
      on_line(pending);
      pending.clear();
    }
  }
  if (!pending.empty()) on_line(pending);
  ::close(fd);
}

}  // namespace

// POSIX streams carry bytes as they are.
void WriteStandardStreamsAsBytes() {}

// Asking for 3 or higher keeps the copy off the standard descriptors, even if one of them is
// closed.
int DuplicateStderr() { return ::fcntl(2, F_DUPFD_CLOEXEC, 3); }

base::Result<StandInPipes> StandInPipes::Create(
    std::function<void(std::string_view)> on_stdout_line,
    std::function<void(std::string_view)> on_stderr_line) {
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return base::Error::New(std::strerror(errno));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    // The close calls below may overwrite errno.
    const int saved = errno;
    ::close(out[0]);
    ::close(out[1]);
    return base::Error::New(std::strerror(saved));
  }
  StandInPipes pipes;
  pipes.stdout_write_ = out[1];
  pipes.stderr_write_ = err[1];
  std::thread(DrainLines, out[0], std::move(on_stdout_line)).detach();
  std::thread(DrainLines, err[0], std::move(on_stderr_line)).detach();
  return pipes;
}

void StandInPipes::RedirectStandardHandles() {
  ::dup2(stdout_write_, 1);
  ::dup2(stderr_write_, 2);
}

}  // namespace platform
