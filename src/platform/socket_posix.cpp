#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

long SocketRead(int fd, char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::recv(fd, buf, n, 0);
    if (got >= 0) return static_cast<long>(got);
    if (errno == EINTR) continue;
    // Kept apart from -1, so the caller can wait and retry instead of dropping the connection.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -2;
    return -1;
  }
}

bool SocketWriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may accept only part of the data; the view shrinks by that part and the rest is sent
    // next time round. On false, some bytes may already have gone out.
    ssize_t put = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (put < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        WaitSocket(fd, /*for_write=*/true);
        continue;
      }
      return false;
    }
    data.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

void SocketShutdown(int fd) { ::shutdown(fd, SHUT_RDWR); }

void SocketShutdownWrite(int fd) { ::shutdown(fd, SHUT_WR); }

bool SetNonBlocking(int fd) {
  // Reads the current flags first, since F_SETFL replaces the whole set.
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void SetNoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void WaitSocket(int fd, bool for_write) {
  pollfd p{};
  p.fd = fd;
  p.events = for_write ? POLLOUT : POLLIN;
  // No timeout. poll also returns on an error or hang-up without being asked to, and the caller
  // learns of it from its next read or write.
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

void IgnoreBrokenPipeSignal() { ::signal(SIGPIPE, SIG_IGN); }

int ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace platform
