#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>

#include "platform/socket.h"
#include "platform/winsock.h"

namespace platform {

long SocketRead(int fd, char* buf, size_t n) {
  const int want = static_cast<int>(std::min<size_t>(n, INT_MAX));
  const int got = ::recv(static_cast<SOCKET>(fd), buf, want, 0);
  if (got >= 0) return got;
  return ::WSAGetLastError() == WSAEWOULDBLOCK ? -2 : -1;
}

bool SocketWriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const int want = static_cast<int>(std::min<size_t>(data.size(), INT_MAX));
    const int put = ::send(static_cast<SOCKET>(fd), data.data(), want, 0);
    if (put == SOCKET_ERROR) {
      if (::WSAGetLastError() == WSAEWOULDBLOCK) {
        WaitSocket(fd, /*for_write=*/true);
        continue;
      }
      return false;
    }
    data.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

void SocketShutdown(int fd) { ::shutdown(static_cast<SOCKET>(fd), SD_BOTH); }

void SocketShutdownWrite(int fd) { ::shutdown(static_cast<SOCKET>(fd), SD_SEND); }

bool SetNonBlocking(int fd) {
  u_long on = 1;
  return ::ioctlsocket(static_cast<SOCKET>(fd), FIONBIO, &on) == 0;
}

void SetNoDelay(int fd) {
  BOOL one = TRUE;
  ::setsockopt(static_cast<SOCKET>(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
               sizeof one);
}

void WaitSocket(int fd, bool for_write) {
  WSAPOLLFD p{};
  p.fd = static_cast<SOCKET>(fd);
  p.events = for_write ? POLLWRNORM : POLLRDNORM;
  ::WSAPoll(&p, 1, -1);
}

// Windows has no SIGPIPE: a write to a closed connection fails with an error.
void IgnoreBrokenPipeSignal() {}

int ConnectLoopback(int port) {
  EnsureWinsock();
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::closesocket(s);
    return -1;
  }
  return static_cast<int>(s);
}

}  // namespace platform
