#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <utility>

#include "platform/listener.h"
#include "platform/winsock.h"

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

void Listener::Close() {
  if (fd_ >= 0) ::closesocket(static_cast<SOCKET>(fd_));
  fd_ = -1;
}

base::Result<Listener> Listener::Bind(int64_t min_port, int64_t max_port) {
  EnsureWinsock();
  // Ports outside 0..65535 can never be bound; skipping them keeps a huge
  // range from turning into billions of failed attempts.
  const int64_t first = std::max<int64_t>(min_port, 0);
  const int64_t last = std::min<int64_t>(max_port, 65535);
  for (int64_t port = first; port <= last; ++port) {
    // Not inherited by processes the plug-in might start.
    SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) break;
    // Without it Windows lets another socket bind the same port with
    // SO_REUSEADDR while this one holds it.
    BOOL exclusive = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      int len = sizeof addr;
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
      Listener listener;
      listener.fd_ = static_cast<int>(s);
      listener.port_ = ntohs(addr.sin_port);
      return listener;
    }
    ::closesocket(s);
  }
  return base::Error::New("Couldn't bind plugin TCP listener");
}

bool Listener::Listen(int backlog) {
  return fd_ >= 0 && ::listen(static_cast<SOCKET>(fd_), backlog) == 0;
}

// Winsock wakes a blocked accept only when its socket is closed.
void Listener::StopAccepting() { Close(); }

int Listener::Accept() {
  SOCKET conn = ::accept(static_cast<SOCKET>(fd_), nullptr, nullptr);
  if (conn == INVALID_SOCKET) return -1;
  ::SetHandleInformation(reinterpret_cast<HANDLE>(conn), HANDLE_FLAG_INHERIT, 0);
  return static_cast<int>(conn);
}

}  // namespace platform
