#include "plugin/legacy/server.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <set>
#include <vector>

#include "base/log.h"
#include "base/mutex.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "plugin/call_pool.h"
#include "plugin/legacy/plugin_service.h"
#include "plugin/legacy/rpc.h"

namespace plugin::legacy {
namespace {

using nlohmann::json;

constexpr size_t kMaxPendingCopy = 1024 * 1024;
constexpr const char* kPluginName = "provider";

// One pipe stream of one session, written by a thread of its own.
class Forwarder {
 public:
  explicit Forwarder(std::shared_ptr<Stream> stream) : stream_(std::move(stream)) {}

  // False once the stream is gone.
  bool Offer(std::string_view text) {
    bool warn = false;
    {
      base::MutexLock lock(mu_);
      if (done_) return false;
      if (pending_.size() + text.size() > kMaxPendingCopy) {
        warn = !dropping_;
        dropping_ = true;
      } else {
        pending_.append(text);
        dropping_ = false;
      }
    }
    if (warn) {
      base::Logf("[ERR] plugin: the host does not read stream {}; its copies are dropped",
                 stream_->id());
    }
    cv_.notify_all();
    return true;
  }

  // Ends Run once its session is over: the copies have no one to go to.
  void Stop() {
    {
      base::MutexLock lock(mu_);
      done_ = true;
      pending_.clear();
    }
    cv_.notify_all();
  }

  const Session* session() const { return &stream_->session(); }

  void Run() {
    for (;;) {
      std::string chunk;
      {
        base::MutexLock lock(mu_);
        lock.Await(cv_, [this]() QV_REQUIRES(mu_) { return !pending_.empty() || done_; });
        if (done_) return;
        chunk.swap(pending_);
      }
      if (!stream_->Write(chunk)) {
        base::MutexLock lock(mu_);
        done_ = true;
        pending_.clear();
        return;
      }
    }
  }

 private:
  std::shared_ptr<Stream> stream_;
  base::Mutex mu_;
  std::condition_variable cv_;
  std::string pending_ QV_GUARDED_BY(mu_);
  bool dropping_ QV_GUARDED_BY(mu_) = false;
  bool done_ QV_GUARDED_BY(mu_) = false;
};

// What one session agreed with the host: the stream numbers Dispense gave out.
struct SessionState {
  base::Mutex mu;
  std::set<uint32_t> dispensed QV_GUARDED_BY(mu);
  uint32_t last_dispensed QV_GUARDED_BY(mu) = 0;
};

struct Shared {
  LegacyServeConfig config;
  std::shared_ptr<PluginService> plugin;
  base::Mutex mu;
  std::vector<std::weak_ptr<Session>> sessions QV_GUARDED_BY(mu);
  // Connections accepted and not yet ended (their TLS handshake included).
  int64_t connections QV_GUARDED_BY(mu) = 0;
  // Whether a session was ever served: before the first one no host went
  // away, it may just not have connected yet.
  bool served QV_GUARDED_BY(mu) = false;
  bool accepting QV_GUARDED_BY(mu) = true;
};

// The host's connections are how the plug-in notices a host that went away:
// once one was served, no connection left open (and none to come, when
// accepting failed) ends the process as Quit does, without the go-away
// nobody is left to read.
void ConnectionEnded(Shared& shared) {
  bool last = false;
  {
    base::MutexLock lock(shared.mu);
    last = --shared.connections == 0 && (shared.served || !shared.accepting);
  }
  if (last) {
    base::Log("[DEBUG] plugin: the host's last connection closed; exiting");
    platform::ExitNow(0);
  }
}

// Quit: every session hears that no more streams will be served, then the
// process ends as after the controller's Shutdown.
[[noreturn]] void Quit(Shared& shared) {
  std::vector<std::weak_ptr<Session>> sessions;
  {
    base::MutexLock lock(shared.mu);
    sessions = shared.sessions;
  }
  for (auto& weak : sessions) {
    if (auto s = weak.lock()) s->GoAway(kNormal);
  }
  platform::ExitNow(0);
}

Answer Control(Shared& shared, Session& session, SessionState& state, const std::string& method,
               const json& argument) {
  Answer a;
  if (method == "Control.Ping") return a;
  if (method == "Control.Quit") {
    a.after = [&shared] { Quit(shared); };
    return a;
  }
  if (method == "Dispenser.Dispense") {
    const std::string name = argument.is_string() ? argument.get<std::string>() : argument.dump();
    if (name != kPluginName) {
      a.error = fmt::format("unknown plugin type: {}", name);
      return a;
    }
    // The next number of the host's side above the pipe streams that is
    // neither open nor given out; the host opens it next.
    base::MutexLock lock(state.mu);
    const uint32_t number =
        std::max({session.highest_accepted(), state.last_dispensed, kStderrStream}) + 2;
    state.last_dispensed = number;
    state.dispensed.insert(number);
    a.result = number;
    return a;
  }
  a.error = fmt::format("rpc: can't find method {}", method);
  return a;
}

// Serves one accepted connection until it ends, on the calling thread.
void ServeConnection(const std::shared_ptr<Shared>& shared, int fd) {
  std::unique_ptr<Conn> conn;
  if (shared->config.tls) {
    auto tls = shared->config.tls->Wrap(fd);
    if (!tls.ok()) {
      base::Logf("[ERR] plugin: {}", tls.error().message());
      return;
    }
    conn = std::move(*tls);
  } else {
    conn = NewSocketConn(fd);
  }
  auto state = std::make_shared<SessionState>();
  // The call handlers hold what they use: their calls may outlive the
  // stream, the session and the thread that served them.
  auto on_open = [shared, state](std::shared_ptr<Stream> stream) {
    const uint32_t id = stream->id();
    if (id == kStdoutStream || id == kStderrStream) {
      // The host only reads these; whatever it sends is dropped, so it can
      // never fill the window and stall the session.
      stream->DiscardInput();
      if (shared->config.pipes) shared->config.pipes->Attach(id, std::move(stream));
      return true;
    }
    if (id == kControlStream) {
      platform::StartDetachedThread([shared, state, stream] {
        ServeCalls(stream,
                   [shared, state, stream](const std::string& method, const json& argument) {
                     return Control(*shared, stream->session(), *state, method, argument);
                   });
      });
      return true;
    }
    {
      base::MutexLock lock(state->mu);
      if (state->dispensed.erase(id) == 0) {
        base::Logf("[ERR] plugin: stream {} was not dispensed", id);
        return false;
      }
    }
    // The provider's calls wait in line for the process's call pool; the
    // control stream's few calls (a ping, Quit, a dispense) never do.
    platform::StartDetachedThread([shared, stream] {
      ServeCalls(
          stream,
          [shared](const std::string& method, const json& argument) {
            if (!method.starts_with("Plugin.")) {
              return Answer{nullptr, fmt::format("rpc: can't find method {}", method), nullptr};
            }
            return shared->plugin->Call(method.substr(7), argument);
          },
          [](std::function<void()> call) { ProcessCallPool().Submit(std::move(call)); });
    });
    return true;
  };
  std::shared_ptr<Session> session =
      Session::Start(std::move(conn), Session::Side::kPlugin, std::move(on_open));
  {
    base::MutexLock lock(shared->mu);
    std::erase_if(shared->sessions, [](const std::weak_ptr<Session>& w) { return w.expired(); });
    shared->sessions.push_back(session);
    shared->served = true;
  }
  session->Wait();
  // The pipe streams' copies would hold the session until the next line.
  if (shared->config.pipes) shared->config.pipes->Forget(*session);
}

}  // namespace

struct PipeCopies::Sinks {
  base::Mutex mu;
  std::vector<std::shared_ptr<Forwarder>> out QV_GUARDED_BY(mu);
  std::vector<std::shared_ptr<Forwarder>> err QV_GUARDED_BY(mu);
};

PipeCopies::PipeCopies() : sinks_(std::make_shared<Sinks>()) {}
PipeCopies::~PipeCopies() = default;

void PipeCopies::Copy(uint32_t stream_number, std::string_view text) {
  base::MutexLock lock(sinks_->mu);
  auto& list = stream_number == kStdoutStream ? sinks_->out : sinks_->err;
  std::erase_if(list, [&](const std::shared_ptr<Forwarder>& f) { return !f->Offer(text); });
}

void PipeCopies::Forget(const Session& session) {
  base::MutexLock lock(sinks_->mu);
  for (auto* list : {&sinks_->out, &sinks_->err}) {
    std::erase_if(*list, [&](const std::shared_ptr<Forwarder>& f) {
      if (f->session() != &session) return false;
      f->Stop();
      return true;
    });
  }
}

void PipeCopies::Attach(uint32_t stream_number, std::shared_ptr<Stream> stream) {
  auto f = std::make_shared<Forwarder>(std::move(stream));
  platform::StartDetachedThread([f] { f->Run(); });
  base::MutexLock lock(sinks_->mu);
  (stream_number == kStdoutStream ? sinks_->out : sinks_->err).push_back(std::move(f));
}

void ServeLegacy(platform::Listener listener, LegacyServeConfig config) {
  platform::IgnoreBrokenPipeSignal();
  auto shared = std::make_shared<Shared>();
  shared->plugin = std::make_shared<PluginService>(config.provider);
  shared->config = std::move(config);
  for (;;) {
    const int fd = listener.Accept();
    if (fd < 0) break;
    {
      base::MutexLock lock(shared->mu);
      ++shared->connections;
    }
    // The TLS handshake runs off the accepting thread, so a stalled host
    // cannot hold up the next connection.
    platform::StartDetachedThread([shared, fd] {
      ServeConnection(shared, fd);
      ConnectionEnded(*shared);
    });
  }
  base::Log("[ERR] plugin: accepting connections failed; serving the open ones to their end");
  bool none_open = false;
  {
    base::MutexLock lock(shared->mu);
    shared->accepting = false;
    none_open = shared->connections == 0;
  }
  if (none_open) platform::ExitNow(0);
  // The last connection to end ends the process.
  base::Mutex mu;
  std::condition_variable never;
  base::MutexLock lock(mu);
  lock.Await(never, [] { return false; });
  platform::ExitNow(0);
}

}  // namespace plugin::legacy
