// Protocol version 4: each accepted connection becomes a multiplexed session
// whose first stream is the control stream ("Control.Ping", "Control.Quit",
// "Dispenser.Dispense"), whose second and third streams receive copies of what
// the plug-in writes to its standard output and standard error, and whose
// dispensed stream serves the "Plugin" service.
#pragma once

#include <memory>
#include <string_view>

#include "framework/provider_definition.h"
#include "platform/listener.h"
#include "plugin/legacy/mux.h"
#include "plugin/legacy/tls.h"

namespace plugin::legacy {

// The stream numbers the host opens first, in this order.
inline constexpr uint32_t kControlStream = 1;
inline constexpr uint32_t kStdoutStream = 3;
inline constexpr uint32_t kStderrStream = 5;

// The copies of the stand-in pipes, fanned out to every session's pipe
// streams. A host that does not read a pipe stream loses its copies beyond
// 1 MiB (with one "[ERR] plugin: " line) rather than blocking the plug-in.
class PipeCopies {
 public:
  PipeCopies();
  ~PipeCopies();
  // `stream_number` is kStdoutStream or kStderrStream.
  void Copy(uint32_t stream_number, std::string_view text);
  void Attach(uint32_t stream_number, std::shared_ptr<Stream> stream);

 private:
  struct Sinks;
  std::shared_ptr<Sinks> sinks_;
};

struct LegacyServeConfig {
  std::shared_ptr<const framework::Provider> provider;
  std::shared_ptr<const TlsContext> tls;  // null: plain TCP
  std::shared_ptr<PipeCopies> pipes;      // null: no copies
};

// Accepts connections on the listening `listener` on a thread of its own and
// serves each; `Control.Quit` ends the process with status 0.
void StartLegacyServer(platform::Listener listener, LegacyServeConfig config);

}  // namespace plugin::legacy
