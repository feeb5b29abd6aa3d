#include "base/cancellation.h"

namespace base {
namespace {

thread_local const Cancellation* t_current = nullptr;

}  // namespace

const Cancellation* CurrentCancellation() { return t_current; }

bool CurrentCallCancelled() { return t_current != nullptr && t_current->Cancelled(); }

CancellationScope::CancellationScope(const Cancellation* cancellation) : previous_(t_current) {
  t_current = cancellation;
}

CancellationScope::~CancellationScope() { t_current = previous_; }

}  // namespace base
