// The host side of the plug-in's life, for end-to-end tests: starts the real
// binary with a chosen environment, reads and checks the handshake, connects
// over gRPC (plain or with mutual TLS), captures standard error, sends
// interrupts and collects the exit status.
#pragma once

#include <grpcpp/grpcpp.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace testsupport {

using namespace std::chrono_literals;

struct PluginOptions {
  // Variables set for the child on top of the test's environment (minus every
  // QV_*, PLUGIN_*, STRATOVA_* and NETRC_PATH variable, which are cleared).
  // A value of std::nullopt leaves the variable unset.
  std::map<std::string, std::optional<std::string>> env;
  // Protocol versions the host offers; nullopt leaves PLUGIN_PROTOCOL_VERSIONS unset.
  std::optional<std::string> protocol_versions = "5";
  // Sets the right cookie unless `env` names the cookie variable itself.
  bool with_cookie = true;
  // Turns on automatic mutual TLS with a fresh host certificate.
  bool auto_mtls = false;
  std::string binary;  // empty: the product binary of this build
  // The child's working directory; empty: the test's.
  std::string working_directory;
  // Runs the binary through another program, e.g. {"/usr/bin/prlimit", "--nofile=4"}.
  std::vector<std::string> command_prefix;
};

struct Handshake {
  std::string core_version, protocol_version, network, address, transport, server_cert;
};

// Parses "1|5|tcp|127.0.0.1:1234|grpc|CERT\n"; nullopt when it has not six fields.
std::optional<Handshake> ParseHandshake(const std::string& line);

class PluginProcess {
 public:
  static std::unique_ptr<PluginProcess> Start(const PluginOptions& options = {});
  ~PluginProcess();  // kills the child if still running

  // The first line on standard output (with its line feed), or nullopt when
  // none came within the time.
  std::optional<std::string> HandshakeLine(std::chrono::milliseconds timeout = 10s);
  // The parsed handshake; empty fields (and a complaint on standard error) when
  // there is none.
  Handshake handshake(std::chrono::milliseconds timeout = 10s);

  // A channel to the announced address; with mutual TLS when it was turned
  // on, presenting the host certificate unless `present_client_cert` is false.
  std::shared_ptr<grpc::Channel> Connect(bool present_client_cert = true);

  std::string Stdout() const;
  std::string Stderr() const;
  // Waits until standard error contains `text`; true when it did in time.
  bool WaitForStderr(const std::string& text, std::chrono::milliseconds timeout = 10s);

  void Interrupt();   // SIGINT
  void CloseStdin();  // the host closes its end of standard input
  // The exit status (or 128 + signal), or nullopt when still running.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = 10s);

  pid_t pid() const { return pid_; }
  const std::string& host_cert_pem() const { return host_cert_pem_; }
  const std::string& host_key_pem() const { return host_key_pem_; }
  // The server certificate of the handshake, as PEM.
  std::string ServerCertPem();

 private:
  PluginProcess() = default;
  void Capture(int fd, std::string* sink);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::optional<int> exit_status_;
  std::string host_cert_pem_, host_key_pem_;
  mutable base::Mutex mu_;
  std::condition_variable cv_;
  std::string stdout_ QV_GUARDED_BY(mu_);
  std::string stderr_ QV_GUARDED_BY(mu_);
  std::vector<std::thread> readers_;
};

// A number the system reports in the status of process `pid` under `field`
// ("Threads:", "VmRSS:" in KiB...); -1 when there is none.
long ProcessStatusNumber(pid_t pid, const std::string& field);
// The descriptors process `pid` holds open; -1 when they cannot be listed.
long OpenDescriptors(pid_t pid);

// Channel arguments every test client uses: no HTTP proxy for loopback.
grpc::ChannelArguments TestChannelArguments();

// The product plug-in the tests start: the binary of this build, or, when the
// environment variable QV_TEST_WINDOWS_PLUGIN names the Windows program
// (`make test-windows`), that program run under Wine (QV_TEST_WINE names its
// loader, by default /usr/lib/wine/wine64).
std::vector<std::string> ProductPluginCommand();
// True when the tests drive the Windows program: the tests that depend on
// what only POSIX has skip themselves, saying why.
bool PluginRunsOnWindows();
// The variable that names the plug-in's folder for temporary files: TMPDIR,
// or TMP for the Windows program (under Wine, TMPDIR would also move Wine's
// own server folder).
std::string TemporaryDirectoryVariable();
// The folder the plug-in puts temporary files in when TemporaryDirectoryVariable()
// names `given`: `given` itself, but for the Windows program under Wine the
// prefix's folder, which Wine gives every Windows process whatever TMP says.
std::string PluginTemporaryDirectory(const std::string& given);
// Likewise the plug-in's home folder when USERPROFILE names `given` (and HOME
// is unset): under Wine the prefix's user profile, which Wine sets for every
// Windows process. And the name of the netrc file there: ".netrc", or
// "_netrc" for the Windows program.
std::string PluginHomeDirectory(const std::string& given);
std::string PluginNetrcFileName();
// The system's text for a path that does not exist, as the plug-in quotes it:
// "No such file or directory" on POSIX; on Windows (Wine's texts) "File not
// found", or "Path not found" when a folder on the way is missing.
std::string MissingPathText(bool folder_missing = false);

}  // namespace testsupport
