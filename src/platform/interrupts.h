// The console interrupt (SIGINT on POSIX, Ctrl+C on Windows) as a stream of
// events. The plug-in never stops on an interrupt: the host ends it.
#pragma once

#include <functional>

namespace platform {

// Installs the interrupt handler and starts a background thread that calls
// `on_interrupt` once per interrupt received, in order, from that thread.
// Call once per process.
void WatchInterrupts(std::function<void()> on_interrupt);

}  // namespace platform
