#include <windows.h>

#include <condition_variable>
#include <mutex>

#include "platform/interrupts.h"
#include "platform/thread.h"

namespace platform {
namespace {

// Interrupts received and not yet handed on. Windows runs the console handler
// on a thread of its own for each event, so a lock is no hazard there.
std::mutex g_mu;
std::condition_variable g_cv;
int g_pending = 0;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT) return FALSE;  // Ctrl+Break, closing: the default, which ends us
  {
    std::lock_guard<std::mutex> lock(g_mu);
    ++g_pending;
  }
  g_cv.notify_one();
  return TRUE;
}

}  // namespace

void WatchInterrupts(std::function<void()> on_interrupt) {
  StartDetachedThread([on_interrupt = std::move(on_interrupt)] {
    for (;;) {
      int n;
      {
        std::unique_lock<std::mutex> lock(g_mu);
        g_cv.wait(lock, [] { return g_pending > 0; });
        n = g_pending;
        g_pending = 0;
      }
      for (int i = 0; i < n; ++i) on_interrupt();
    }
  });
  // A process started in a new process group inherits Ctrl+C turned off.
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace platform
