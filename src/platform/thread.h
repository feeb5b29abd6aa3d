// Threads that nobody joins: a session's reader, a call's runner, a pool's
// worker. Each ends on its own when its work is done.
#pragma once

#include <functional>

namespace platform {

// Runs `body` on a new thread of its own, detached from the start. Throws
// std::system_error when no thread can be started, as std::thread does; an
// exception that escapes `body` ends the process, as with std::thread.
//
// Not `std::thread(...).detach()`: with MinGW-w64's thread library a thread
// that ends before the detach frees its record twice, and the next thread to
// get the record starts without its argument (a crash) or not at all.
void StartDetachedThread(std::function<void()> body);

}  // namespace platform
