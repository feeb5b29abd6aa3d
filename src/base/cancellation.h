// Whether the host has given up the call a thread works for (its deadline
// passed, it cancelled the call, or it went away), so the platform requests
// of that call can stop: the transfer under way is aborted and no further
// request is sent.
//
// The protocol adapter installs the call's Cancellation on the thread that
// serves it for the length of the call (CancellationScope); the threads an
// operation starts for it (the waiter's refreshes) install the same one.
// Code that sends a request asks CurrentCallCancelled() before and while it
// transfers.
#pragma once

namespace base {

// The error text of a request the call's cancellation stopped.
inline constexpr char kCallCancelled[] = "the host cancelled the call";

// Thread-safe: asked from any thread for as long as the call lasts.
class Cancellation {
 public:
  virtual ~Cancellation() = default;
  virtual bool Cancelled() const = 0;
};

// The cancellation installed on this thread, or null (no call: never cancelled).
const Cancellation* CurrentCancellation();
bool CurrentCallCancelled();

// Installs `cancellation` on this thread until destruction, then restores the
// one before. `cancellation` must outlive the scope.
class CancellationScope {
 public:
  explicit CancellationScope(const Cancellation* cancellation);
  ~CancellationScope();
  CancellationScope(const CancellationScope&) = delete;
  CancellationScope& operator=(const CancellationScope&) = delete;

 private:
  const Cancellation* previous_;
};

}  // namespace base
