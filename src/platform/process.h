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

// Ends the process at once with `status`, without running destructors or
// waiting for other threads; everything written so far has gone out.
[[noreturn]] void ExitNow(int status);

}  // namespace platform

namespace platform {

// Closes a descriptor or socket handle.
void CloseDescriptor(int fd);

}  // namespace platform
