#include <thread>
#include <utility>

#include "platform/thread.h"

namespace platform {

void StartDetachedThread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

}  // namespace platform
