// The standard output and standard error handles of the process. After the
// handshake the plug-in replaces them by pipes, so that nothing a library
// writes there can corrupt the host's view of standard output. What arrives in
// those pipes is drained continuously, so a full pipe can never block a writer.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

// Makes standard output and standard error carry the bytes written as they
// are (Windows' C runtime would write each line feed as CR LF). Called once,
// first thing at start-up.
void WriteStandardStreamsAsBytes();

// A duplicate of the real standard error, kept open for the loggers. Returns -1
// on failure.
int DuplicateStderr();

// Creates the two stand-in pipes. Their read ends are drained by background
// threads that hand each complete line (without its line feed) to `on_stdout_line`
// or `on_stderr_line`. The pipes are not yet connected to the standard handles.
// Their descriptors stay open for the rest of the process, like the handles they
// stand in for.
class StandInPipes {
 public:
  static base::Result<StandInPipes> Create(std::function<void(std::string_view)> on_stdout_line,
                                           std::function<void(std::string_view)> on_stderr_line);

  // Points the process's standard output and standard error at the pipes.
  void RedirectStandardHandles();

 private:
  StandInPipes() = default;
  int stdout_write_ = -1;
  int stderr_write_ = -1;
};

}  // namespace platform
