#include <pthread.h>

#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/thread.h"

namespace platform {
namespace {

void* RunBody(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  try {
    (*body)();
  } catch (...) {
    std::terminate();
  }
  return nullptr;
}

}  // namespace

// Created detached, the thread's record is released by the thread itself as
// it ends, under the library's lock; a later pthread_detach would race with
// that end.
void StartDetachedThread(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_attr_t attr;
  int err = pthread_attr_init(&attr);
  if (err == 0) {
    err = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (err == 0) err = pthread_create(&thread, &attr, RunBody, owned.get());
    pthread_attr_destroy(&attr);
  }
  if (err != 0) throw std::system_error(err, std::generic_category(), "starting a thread");
  owned.release();  // the thread owns it now
}

}  // namespace platform
