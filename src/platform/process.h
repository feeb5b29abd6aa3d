// Process-level facilities that differ between operating systems.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The value of an environment variable; empty when unset.
std::string GetEnv(const char* name);
// The value, or nothing when the variable is unset.
std::optional<std::string> LookupEnv(const char* name);

// Blocks until the process's standard input reaches its end (or fails).
void WaitForStdinClosed();

// Lets the allocator keep freed memory for reuse instead of handing it back
// to the system at once. A call that handles a large app (hundreds of
// thousands of config vars) builds and frees tens of megabytes; given back
// at every free, the next call pays a page fault for every 4 KiB of it again,
// which costs more than the work done in those pages. Freed memory stays with
// the process up to 64 MiB, in one heap for every thread: memory freed by the
// thread that received a request is then reused by the one that handles it,
// not kept aside per thread. Called once, at start-up.
void KeepFreedMemoryForReuse();
// The CPUs this process may run on (its affinity mask), at least 1: fewer than
// the machine has when the process is confined to some of them.
unsigned UsableCpuCount();

// Whether `os_error` (an errno value) says the process or the system has no
// descriptor left.
bool IsOutOfDescriptors(long os_error);

// Gives the memory the heap keeps free back to the system (after a burst of
// calls has ended, say).
void ReleaseFreedMemory();

// Ends the process at once with `status`, without running destructors or
// waiting for other threads; everything written so far has gone out.
[[noreturn]] void ExitNow(int status);

}  // namespace platform

namespace platform {

// Closes a descriptor or socket handle (on Windows: a socket).
void CloseDescriptor(int fd);

}  // namespace platform
