// Byte transfer on a connected stream socket, for protocols spoken directly on
// the socket (the legacy protocol's sessions, with or without TLS on top).
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Reads at most `n` bytes; returns the count, 0 at the end of the stream, -1 on
// a failure. A non-blocking socket without data returns -2.
long SocketRead(int fd, char* buf, size_t n);
// Writes everything (waiting when a non-blocking socket is full); false on a
// failure or a closed peer. Never raises SIGPIPE.
bool SocketWriteAll(int fd, std::string_view data);
// Ends both directions, waking a reader blocked on the socket; the descriptor
// stays open.
void SocketShutdown(int fd);
// Ends our sending direction only: the peer reads the end, and what it sends
// can still be read.
void SocketShutdownWrite(int fd);
// Makes reads and writes return instead of blocking.
bool SetNonBlocking(int fd);
// Sends small writes at once instead of waiting to gather more (TCP_NODELAY).
void SetNoDelay(int fd);
// Waits until the socket can be read (or written, `for_write`), or has failed.
void WaitSocket(int fd, bool for_write);
// Makes a write to a connection the peer closed fail instead of ending the
// process (TLS writes to the socket without asking for that per call).
void IgnoreBrokenPipeSignal();
// Connects to 127.0.0.1:`port`; returns the descriptor or -1.
int ConnectLoopback(int port);

}  // namespace platform
