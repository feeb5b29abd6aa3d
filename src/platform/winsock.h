// Winsock, started once for the process before the first socket is made.
// Descriptors handed out by this folder are SOCKET values, which Windows
// keeps small enough for an int.
#pragma once

namespace platform {

// Calls WSAStartup once (thread-safe); later calls return at once.
void EnsureWinsock();

}  // namespace platform
