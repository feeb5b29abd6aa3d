#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "platform/stdio.h"
#include "platform/thread.h"

namespace platform {
namespace {

void DrainLines(int fd, std::function<void(std::string_view)> on_line) {
  std::string pending;
  char buf[4096];
  for (;;) {
    const int n = ::_read(fd, buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      size_t end = nl;
      if (end > start && pending[end - 1] == '\r') --end;  // a writer in text mode
      on_line(std::string_view(pending).substr(start, end - start));
    }
    pending.erase(0, start);
    // A writer that never sends a line feed must not make us hold its output forever.
    if (pending.size() > 64 * 1024) {
      on_line(pending);
      pending.clear();
    }
  }
  if (!pending.empty()) on_line(pending);
  ::_close(fd);
}

}  // namespace

void WriteStandardStreamsAsBytes() {
  ::_setmode(1, _O_BINARY);
  ::_setmode(2, _O_BINARY);
}

int DuplicateStderr() {
  const int fd = ::_dup(2);
  if (fd < 0) return -1;
  ::_setmode(fd, _O_BINARY);
  // Not inherited by processes the plug-in might start.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), HANDLE_FLAG_INHERIT, 0);
  return fd;
}

base::Result<StandInPipes> StandInPipes::Create(
    std::function<void(std::string_view)> on_stdout_line,
    std::function<void(std::string_view)> on_stderr_line) {
  int out[2];
  int err[2];
  if (::_pipe(out, 64 * 1024, _O_BINARY | _O_NOINHERIT) != 0) {
    return base::Error::New(std::strerror(errno));
  }
  if (::_pipe(err, 64 * 1024, _O_BINARY | _O_NOINHERIT) != 0) {
    const int saved = errno;
    ::_close(out[0]);
    ::_close(out[1]);
    return base::Error::New(std::strerror(saved));
  }
  StandInPipes pipes;
  pipes.stdout_write_ = out[1];
  pipes.stderr_write_ = err[1];
  StartDetachedThread([fd = out[0], f = std::move(on_stdout_line)] { DrainLines(fd, f); });
  StartDetachedThread([fd = err[0], f = std::move(on_stderr_line)] { DrainLines(fd, f); });
  return pipes;
}

void StandInPipes::RedirectStandardHandles() {
  ::_dup2(stdout_write_, 1);
  ::_dup2(stderr_write_, 2);
  // What writes to the Windows handles rather than the C runtime's descriptors
  // goes to the pipes too.
  ::SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(1)));
  ::SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(2)));
}

}  // namespace platform
