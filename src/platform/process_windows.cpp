#include <winsock2.h>
#include <windows.h>

#include <malloc.h>

#include <cerrno>
#include <cstdio>

#include "platform/process.h"
#include "platform/wide_text.h"

namespace platform {

std::optional<std::string> LookupEnv(const char* name) {
  const std::wstring wide_name = Widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                              static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return Narrow(value);
    }
    value.resize(n);  // n counts the terminating zero when the buffer is short
  }
}

std::string GetEnv(const char* name) { return LookupEnv(name).value_or(std::string()); }

// The Windows heap (the low-fragmentation heap of every process) keeps freed
// blocks for reuse and hands large ones back only when whole regions are free;
// it has no thresholds to move.
void KeepFreedMemoryForReuse() {}

unsigned UsableCpuCount() {
  DWORD_PTR process = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned n = 0;
    for (DWORD_PTR m = process; m != 0; m &= m - 1) ++n;
    return n;
  }
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

bool IsOutOfDescriptors(long os_error) {
  return os_error == EMFILE || os_error == ENFILE || os_error == WSAEMFILE ||
         os_error == WSAENOBUFS;
}

void ReleaseFreedMemory() { _heapmin(); }

void WaitForStdinClosed() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return;
  char buf[512];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(in, buf, sizeof buf, &n, nullptr) || n == 0) return;
  }
}

void ExitNow(int status) {
  std::fflush(nullptr);
  // Neither the C runtime's exit handlers nor the DLLs' detach notifications
  // run, so threads still busy in a library cannot hold the exit up.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  ::ExitProcess(static_cast<UINT>(status));
}

}  // namespace platform

namespace platform {

void CloseDescriptor(int fd) { ::closesocket(static_cast<SOCKET>(fd)); }

}  // namespace platform
