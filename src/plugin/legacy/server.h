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
  // Lets go of the pipe streams of `session`, which has ended.
  void Forget(const Session& session);

 private:
  struct Sinks;
  std::shared_ptr<Sinks> sinks_;
};

struct LegacyServeConfig {
  std::shared_ptr<const framework::Provider> provider;
  std::shared_ptr<const TlsContext> tls;  // null: plain TCP
  std::shared_ptr<PipeCopies> pipes;      // null: no copies
};

// Accepts connections on the listening `listener` and serves each, on the
// calling thread until the process ends with status 0: at `Control.Quit`, or
// once a session was served and the host's last connection closed (the host
// went away). Standard input plays no part. When accepting fails, the open
// connections are served to their end.
[[noreturn]] void ServeLegacy(platform::Listener listener, LegacyServeConfig config);

}  // namespace plugin::legacy
