#include "platform/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace platform {

Listener::Listener(Listener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    port_ = other.port_;
  }
  return *this;
}

Listener::~Listener() { Close(); }

// May be called repeatedly. The port number is kept, so port() still tells a server which one to
// bind afterwards.
void Listener::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

base::Result<Listener> Listener::Bind(int64_t min_port, int64_t max_port) {
  // Ports outside 0..65535 can never be bound; skipping them keeps a huge
  // range from turning into billions of failed attempts.
  const int64_t first = std::max<int64_t>(min_port, 0);
  // A range of 60000 to 70000 is tried up to 65535; one that is empty after clamping goes straight
  // to the error.
  const int64_t last = std::min<int64_t>(max_port, 65535);
  for (int64_t port = first; port <= last; ++port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Failing to create a socket has nothing to do with the port, so trying further ports would
    // not help.
    if (fd < 0) break;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      // With port 0 the system picks the number, so it is read back from the socket rather than
      // taken from the loop.
      socklen_t len = sizeof addr;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
      Listener listener;
      listener.fd_ = fd;
      listener.port_ = ntohs(addr.sin_port);
      return listener;
    }
    ::close(fd);
  }
  return base::Error::New("Couldn't bind plugin TCP listener");
}

bool Listener::Listen(int backlog) { return fd_ >= 0 && ::listen(fd_, backlog) == 0; }

// Shutting a listening socket down wakes its accept; the descriptor stays.
void Listener::StopAccepting() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

int Listener::Accept() {
  // Only an interrupted call is repeated; any other failure goes to the caller as -1.
  for (;;) {
    int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn >= 0 || errno != EINTR) return conn;
  }
}

}  // namespace platform
