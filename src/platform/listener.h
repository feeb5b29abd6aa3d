// The loopback TCP listener the handshake announces.
#pragma once

#include <cstdint>

#include "base/error.h"

namespace platform {

// A bound (not yet listening) socket on 127.0.0.1. Closes on destruction.
class Listener {
 public:
  Listener() = default;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  ~Listener();

  // Tries the ports from `min_port` to `max_port` inclusive, in order; port 0
  // lets the system choose. Fails with "Couldn't bind plugin TCP listener" when
  // every attempt fails.
  static base::Result<Listener> Bind(int64_t min_port, int64_t max_port);

  // Starts listening, for a server that accepts on this socket itself, with
  // room for `backlog` connections not yet accepted.
  bool Listen(int backlog = 16);
  // Accepts one connection; returns its descriptor or -1.
  int Accept();
  // Makes an Accept blocked in another thread, and every later one, return
  // -1. Close() is still to be called once that thread is done.
  void StopAccepting();

  int port() const { return port_; }
  int fd() const { return fd_; }
  // Gives up the socket, so that a server can bind the same port itself.
  void Close();

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace platform
