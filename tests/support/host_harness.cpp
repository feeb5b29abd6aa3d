#include "support/host_harness.h"

#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "plugin/auto_mtls.h"
#include "plugin/serve.h"

extern char** environ;

namespace testsupport {
namespace {

// The harness serves tests and the demo alike, so it reports on standard error
// and leaves the verdict to the caller, whose next step fails visibly.
void Complain(const std::string& text) { std::cerr << "host harness: " << text << std::endl; }

bool IsClearedVariable(const std::string& name) {
  for (const char* prefix : {"QV_", "PLUGIN_", "STRATOVA_"}) {
    if (name.rfind(prefix, 0) == 0) return true;
  }
  return name == "NETRC_PATH";
}

std::string Base64Decode(const std::string& text) {
  // Restores padding that was left off, since EVP_DecodeBlock wants whole groups of four and
  // counts padding as output. "TQ" becomes "TQ==", decodes to 3 bytes, and the 2 added characters
  // are taken off again, leaving 1.
  std::string padded = text;
  while (padded.size() % 4 != 0) padded.push_back('=');
  std::string out(padded.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(padded.data()),
                          static_cast<int>(padded.size()));
  if (n < 0) return {};
  out.resize(static_cast<size_t>(n) - (padded.size() - text.size()));
  return out;
}

// A test process started with a standard handle closed (ctest closes
// standard input) would hand that number to its first pipe or socket, which a
// child then takes for a standard handle of its own: the gaps are filled
// before main runs.
const bool g_standard_handles_open = [] {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0) ::open("/dev/null", O_RDWR);  // takes the lowest free number
  }
  return true;
}();

}  // namespace

std::vector<std::string> ProductPluginCommand() {
  const char* windows = std::getenv("QV_TEST_WINDOWS_PLUGIN");
  if (windows == nullptr || windows[0] == '\0') return {QV_PLUGIN_BINARY};
  const char* wine = std::getenv("QV_TEST_WINE");
  return {wine != nullptr && wine[0] != '\0' ? wine : "/usr/lib/wine/wine64", windows};
}

bool PluginRunsOnWindows() { return ProductPluginCommand().size() > 1; }

std::string TemporaryDirectoryVariable() { return PluginRunsOnWindows() ? "TMP" : "TMPDIR"; }

std::string PluginHomeDirectory(const std::string& given) {
  if (!PluginRunsOnWindows()) return given;
  // C:\users\<user>, where Wine keeps the profile of the user running it.
  const char* prefix = std::getenv("WINEPREFIX");
  const passwd* user = ::getpwuid(::getuid());
  return std::string(prefix != nullptr ? prefix : "") + "/drive_c/users/" +
         (user != nullptr ? user->pw_name : "");
}

std::string PluginNetrcFileName() { return PluginRunsOnWindows() ? "_netrc" : ".netrc"; }

std::string PluginTemporaryDirectory(const std::string& given) {
  if (!PluginRunsOnWindows()) return given;
  // C:\users\<user>\Temp, the TEMP of the prefix's user environment.
  return PluginHomeDirectory(given) + "/Temp";
}

std::string MissingPathText(bool folder_missing) {
  if (!PluginRunsOnWindows()) return "No such file or directory";
  return folder_missing ? "Path not found" : "File not found";
}

grpc::ChannelArguments TestChannelArguments() {
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  // A host takes answers as large as the plug-in may send.
  args.SetMaxReceiveMessageSize(plugin::kMaxMessageBytes);
  args.SetMaxSendMessageSize(plugin::kMaxMessageBytes);
  return args;
}

long ProcessStatusNumber(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return -1;
}

long OpenDescriptors(pid_t pid) {
  std::error_code ec;
  long n = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
       !ec && it != end; it.increment(ec)) {
    ++n;
  }
  return ec ? -1 : n;
}

std::optional<Handshake> ParseHandshake(const std::string& line) {
  // A line without its line feed may be cut short, so it is refused.
  if (line.empty() || line.back() != '\n') return std::nullopt;
  std::vector<std::string> fields;
  size_t start = 0;
  const std::string body = line.substr(0, line.size() - 1);
  for (;;) {
    size_t bar = body.find('|', start);
    fields.push_back(body.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  if (fields.size() != 6) return std::nullopt;
  return Handshake{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]};
}

std::unique_ptr<PluginProcess> PluginProcess::Start(const PluginOptions& options) {
  std::unique_ptr<PluginProcess> p(new PluginProcess());
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq);
    if (!IsClearedVariable(name)) env[name] = entry.substr(eq + 1);
  }
  if (options.with_cookie) env[plugin::kMagicCookieKey] = plugin::kMagicCookieValue;
  if (options.protocol_versions) env["PLUGIN_PROTOCOL_VERSIONS"] = *options.protocol_versions;
  if (options.auto_mtls) {
    auto cert = plugin::GenerateCertificate();
    if (!cert.ok()) Complain(cert.error().message());
    p->host_cert_pem_ = cert->cert_pem;
    p->host_key_pem_ = cert->key_pem;
    env["PLUGIN_CLIENT_CERT"] = cert->cert_pem;
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> command = options.command_prefix;
  if (options.binary.empty()) {
    for (const auto& arg : ProductPluginCommand()) command.push_back(arg);
  } else {
    command.push_back(options.binary);
  }
  std::vector<char*> argv;
  for (auto& arg : command) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
      ::pipe2(err, O_CLOEXEC) != 0) {
    Complain(std::string("pipe: ") + std::strerror(errno));
    return p;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    // A pipe end that already has the number it should have (when the test
    // process runs with standard input closed, say) keeps its close-on-exec
    // flag through dup2: clear that flag instead, or the child starts without it.
    const auto give = [](int fd, int target) {
      if (fd == target) {
        ::fcntl(fd, F_SETFD, 0);
      } else {
        ::dup2(fd, target);
      }
    };
    give(in[0], 0);
    give(out[1], 1);
    give(err[1], 2);
    // A host passes the plug-in its three standard handles and nothing else.
    ::close_range(3, ~0U, 0);
    if (!options.working_directory.empty() && ::chdir(options.working_directory.c_str()) != 0) {
      ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  p->pid_ = pid;
  p->stdin_fd_ = in[1];
  p->readers_.emplace_back([raw = p.get(), fd = out[0]] { raw->Capture(fd, &raw->stdout_); });
  p->readers_.emplace_back([raw = p.get(), fd = err[0]] { raw->Capture(fd, &raw->stderr_); });
  return p;
}

void PluginProcess::Capture(int fd, std::string* sink) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Locked after the blocking read, so a silent child does not block Stdout, Stderr or the
    // waiting methods.
    base::MutexLock lock(mu_);
    sink->append(buf, static_cast<size_t>(n));
    cv_.notify_all();
  }
  ::close(fd);
}

PluginProcess::~PluginProcess() {
  // A recorded status means the child is already reaped and its ID may belong to another process,
  // so it is not signalled. Otherwise killing comes before the joins, which wait for the pipes to
  // reach their end.
  if (pid_ > 0 && !exit_status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  for (auto& t : readers_) t.join();
}

std::optional<std::string> PluginProcess::HandshakeLine(std::chrono::milliseconds timeout) {
  base::MutexLock lock(mu_);
  if (!lock.AwaitFor(cv_, timeout,
                     [this]() QV_REQUIRES(mu_) { return stdout_.find('\n') != std::string::npos; })) {
    return std::nullopt;
  }
  return stdout_.substr(0, stdout_.find('\n') + 1);
}

Handshake PluginProcess::handshake(std::chrono::milliseconds timeout) {
  auto line = HandshakeLine(timeout);
  if (!line) {
    Complain("no handshake line; stderr:\n" + Stderr());
    return {};
  }
  auto parsed = ParseHandshake(*line);
  if (!parsed) {
    Complain("malformed handshake: " + *line);
    return {};
  }
  return *parsed;
}

std::string PluginProcess::ServerCertPem() {
  std::string der = Base64Decode(handshake().server_cert);
  // d2i_X509 advances the pointer it is given, hence a separate variable.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (cert == nullptr) return {};
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  X509_free(cert);
  return pem;
}

std::shared_ptr<grpc::Channel> PluginProcess::Connect(bool present_client_cert) {
  Handshake h = handshake();
  grpc::ChannelArguments args = TestChannelArguments();
  if (h.server_cert.empty()) {
    return grpc::CreateCustomChannel(h.address, grpc::InsecureChannelCredentials(), args);
  }
  grpc::SslCredentialsOptions ssl;
  // The announced certificate is the sole root, so a server presenting an unrelated one is
  // rejected.
  ssl.pem_root_certs = ServerCertPem();
  if (present_client_cert) {
    ssl.pem_cert_chain = host_cert_pem_;
    ssl.pem_private_key = host_key_pem_;
  }
  // The channel dials the announced address, but the certificate is checked against this name.
  args.SetSslTargetNameOverride("localhost");
  return grpc::CreateCustomChannel(h.address, grpc::SslCredentials(ssl), args);
}

std::string PluginProcess::Stdout() const {
  base::MutexLock lock(mu_);
  return stdout_;
}

std::string PluginProcess::Stderr() const {
  base::MutexLock lock(mu_);
  return stderr_;
}

bool PluginProcess::WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) {
  base::MutexLock lock(mu_);
  // Searches everything captured so far, so text that arrived before the call, or in two reads, is
  // found too.
  return lock.AwaitFor(cv_, timeout,
                       [&]() QV_REQUIRES(mu_) { return stderr_.find(text) != std::string::npos; });
}

void PluginProcess::Interrupt() { ::kill(pid_, SIGINT); }

void PluginProcess::CloseStdin() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  // Marks the end as closed, so neither a second call nor the destructor closes a descriptor
  // number that may have been reused.
  stdin_fd_ = -1;
}

std::optional<int> PluginProcess::WaitForExit(std::chrono::milliseconds timeout) {
  // A child can be reaped once, so later calls return the stored status.
  if (exit_status_) return exit_status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A child ended by SIGINT (2) gives 130, and one ended by SIGKILL (9) gives 137.
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // Everything the process wrote is captured once its pipes reach their end.
      for (auto& t : readers_) t.join();
      // Emptied so that the destructor does not join the same threads again, which would throw.
      readers_.clear();
      return exit_status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

}  // namespace testsupport
