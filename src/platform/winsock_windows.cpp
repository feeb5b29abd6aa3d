#include <winsock2.h>

#include <mutex>

#include "platform/winsock.h"

namespace platform {

void EnsureWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  });
}

}  // namespace platform
