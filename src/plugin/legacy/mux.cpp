#include "plugin/legacy/mux.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/log.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace plugin::legacy {
namespace {

void PutU16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xff));
}

void PutU32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

uint32_t GetU32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

// The largest payload of one data frame we send; the window bounds it too.
constexpr size_t kMaxFramePayload = 64 * 1024;

class SocketConn final : public Conn {
 public:
  explicit SocketConn(int fd) : fd_(fd) {}
  ~SocketConn() override { platform::CloseDescriptor(fd_); }
  base::Result<size_t> Read(char* buf, size_t n) override {
    long got = platform::SocketRead(fd_, buf, n);
    if (got < 0) return base::Error::New("reading the connection failed");
    return static_cast<size_t>(got);
  }
  bool WriteAll(std::string_view data) override { return platform::SocketWriteAll(fd_, data); }
  void CloseWrite() override { platform::SocketShutdownWrite(fd_); }
  void Shutdown() override { platform::SocketShutdown(fd_); }

 private:
  int fd_;
};

}  // namespace

std::string EncodeHeader(const FrameHeader& h) {
  std::string out;
  out.reserve(kHeaderSize);
  out.push_back(static_cast<char>(h.version));
  out.push_back(static_cast<char>(h.type));
  PutU16(out, h.flags);
  PutU32(out, h.stream);
  PutU32(out, h.length);
  return out;
}

FrameHeader DecodeHeader(std::string_view b) {
  FrameHeader h;
  h.version = static_cast<uint8_t>(b[0]);
  h.type = static_cast<uint8_t>(b[1]);
  h.flags = static_cast<uint16_t>((static_cast<uint8_t>(b[2]) << 8) | static_cast<uint8_t>(b[3]));
  h.stream = GetU32(b, 4);
  h.length = GetU32(b, 8);
  return h;
}

base::Error CheckHeader(const FrameHeader& h) {
  if (h.version != kFrameVersion) {
    return base::Error::New(fmt::format("unsupported frame version {}", h.version));
  }
  if (h.type > static_cast<uint8_t>(FrameType::kGoAway)) {
    return base::Error::New(fmt::format("unknown frame type {}", h.type));
  }
  if (h.type == static_cast<uint8_t>(FrameType::kData) && h.length > kInitialWindow) {
    return base::Error::New(fmt::format(
        "data frame of {} bytes on stream {} exceeds the window of {} bytes", h.length, h.stream,
        kInitialWindow));
  }
  return {};
}

bool ReceiveWindow::Receive(uint32_t n) {
  if (n > remaining_) return false;
  remaining_ -= n;
  return true;
}

uint32_t ReceiveWindow::Consume(uint32_t n) {
  consumed_ += n;
  if (consumed_ < size_ / 2) return 0;
  const uint32_t grant = consumed_;
  remaining_ += grant;
  consumed_ = 0;
  return grant;
}

std::unique_ptr<Conn> NewSocketConn(int fd) { return std::make_unique<SocketConn>(fd); }

// ---- Stream ----

size_t Stream::Read(char* buf, size_t n) {
  Session& s = *session_;
  uint32_t grant = 0;
  size_t got = 0;
  {
    base::MutexLock lock(s.mu_);
    lock.Await(s.cv_, [&]() QV_NO_THREAD_SAFETY_ANALYSIS {
      return offset_ < buffer_.size() || remote_finished_ || reset_ || s.closed_;
    });
    if (offset_ >= buffer_.size()) return 0;
    got = std::min(n, buffer_.size() - offset_);
    std::copy_n(buffer_.data() + offset_, got, buf);
    offset_ += got;
    if (offset_ == buffer_.size()) {
      buffer_.clear();
      offset_ = 0;
    }
    if (!reset_ && !s.closed_) grant = receive_window_.Consume(static_cast<uint32_t>(got));
  }
  if (grant > 0) s.SendFrame(FrameType::kWindowUpdate, 0, id_, grant);
  return got;
}

bool Stream::Write(std::string_view data) {
  Session& s = *session_;
  while (!data.empty()) {
    size_t chunk = 0;
    {
      base::MutexLock lock(s.mu_);
      lock.Await(s.cv_, [&]() QV_NO_THREAD_SAFETY_ANALYSIS {
        return ((ours_ || acknowledged_) && send_window_ > 0) || reset_ || local_finished_ ||
               s.closed_;
      });
      if (reset_ || local_finished_ || s.closed_) return false;
      chunk = std::min<size_t>({data.size(), send_window_, kMaxFramePayload});
      send_window_ -= static_cast<uint32_t>(chunk);
    }
    if (!s.SendFrame(FrameType::kData, 0, id_, static_cast<uint32_t>(chunk), data.substr(0, chunk))) {
      return false;
    }
    data.remove_prefix(chunk);
  }
  return true;
}

void Stream::Finish() {
  Session& s = *session_;
  bool forget = false;
  {
    base::MutexLock lock(s.mu_);
    if (local_finished_ || reset_ || s.closed_) return;
    local_finished_ = true;
    forget = remote_finished_;
  }
  s.SendFrame(FrameType::kWindowUpdate, kFinish, id_, 0);
  if (forget) s.Forget(id_);
  s.cv_.notify_all();
}

void Stream::Reset() {
  Session& s = *session_;
  {
    base::MutexLock lock(s.mu_);
    if (reset_ || s.closed_) return;
    reset_ = true;
  }
  s.SendFrame(FrameType::kWindowUpdate, kReset, id_, 0);
  s.Forget(id_);
  s.cv_.notify_all();
}

void Stream::DiscardInput() {
  Session& s = *session_;
  uint32_t grant = 0;
  {
    base::MutexLock lock(s.mu_);
    discard_input_ = true;
    const size_t buffered = buffer_.size() - offset_;
    buffer_.clear();
    offset_ = 0;
    if (buffered > 0 && !reset_ && !s.closed_) {
      grant = receive_window_.Consume(static_cast<uint32_t>(buffered));
    }
  }
  if (grant > 0) s.SendFrame(FrameType::kWindowUpdate, 0, id_, grant);
}

bool Stream::acknowledged() {
  base::MutexLock lock(session_->mu_);
  return acknowledged_;
}

bool Stream::reset() {
  base::MutexLock lock(session_->mu_);
  return reset_;
}

// ---- Session ----

Session::Session(std::unique_ptr<Conn> conn, Side side, OnOpen on_open)
    : conn_(std::move(conn)), side_(side), on_open_(std::move(on_open)) {
  base::MutexLock lock(mu_);
  next_id_ = side == Side::kHost ? 1 : 2;
}

std::shared_ptr<Session> Session::Start(std::unique_ptr<Conn> conn, Side side, OnOpen on_open) {
  std::shared_ptr<Session> s(new Session(std::move(conn), side, std::move(on_open)));
  // The thread holds the session until the connection ends, so the session
  // outlives it; nothing joins it (Wait waits for its end): a session whose
  // last holder lets go on any thread, or at the process's end, leaves no
  // thread behind to join.
  platform::StartDetachedThread([s] { s->ReadLoop(); });
  return s;
}

Session::~Session() = default;

bool Session::SendFrame(FrameType type, uint16_t flags, uint32_t stream, uint32_t length,
                        std::string_view payload) {
  FrameHeader h;
  h.type = static_cast<uint8_t>(type);
  h.flags = flags;
  h.stream = stream;
  h.length = length;
  std::string frame = EncodeHeader(h);
  frame.append(payload);
  base::MutexLock lock(write_mu_);
  return conn_->WriteAll(frame);
}

bool Session::WriteRaw(std::string_view bytes) {
  base::MutexLock lock(write_mu_);
  return conn_->WriteAll(bytes);
}

std::shared_ptr<Stream> Session::Open() {
  std::shared_ptr<Stream> stream;
  {
    base::MutexLock lock(mu_);
    if (closed_) return nullptr;
    const uint32_t id = next_id_;
    next_id_ += 2;
    stream = std::make_shared<Stream>(shared_from_this(), id);
    stream->ours_ = true;
    streams_[id] = stream;
  }
  if (!SendFrame(FrameType::kWindowUpdate, kOpen, stream->id(), 0)) return nullptr;
  return stream;
}

bool Session::Ping(uint32_t value, std::chrono::milliseconds timeout) {
  {
    base::MutexLock lock(mu_);
    pings_[value] = false;
  }
  if (!SendFrame(FrameType::kPing, kOpen, 0, value)) return false;
  base::MutexLock lock(mu_);
  const bool answered = lock.AwaitFor(cv_, timeout, [&]() QV_REQUIRES(mu_) {
    return pings_[value] || closed_;
  });
  const bool ok = answered && pings_[value];
  pings_.erase(value);
  return ok;
}

void Session::GoAway(uint32_t code) { SendFrame(FrameType::kGoAway, 0, 0, code); }

void Session::CloseLocked() {
  if (closed_) return;
  closed_ = true;
  conn_->Shutdown();
}

void Session::CloseWrite() { conn_->CloseWrite(); }

void Session::Close() {
  std::map<uint32_t, std::shared_ptr<Stream>> dropped;
  {
    base::MutexLock lock(mu_);
    CloseLocked();
    // Streams hold the session; letting them go breaks the cycle.
    dropped.swap(streams_);
  }
  cv_.notify_all();
}

void Session::Wait() {
  base::MutexLock lock(mu_);
  lock.Await(cv_, [this]() QV_REQUIRES(mu_) { return reader_done_; });
}

bool Session::closed() {
  base::MutexLock lock(mu_);
  return closed_;
}

int64_t Session::go_away_received() {
  base::MutexLock lock(mu_);
  return go_away_;
}

uint32_t Session::highest_accepted() {
  base::MutexLock lock(mu_);
  return highest_accepted_;
}

std::shared_ptr<Stream> Session::Find(uint32_t id) {
  base::MutexLock lock(mu_);
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second;
}

void Session::Forget(uint32_t id) {
  std::shared_ptr<Stream> gone;
  {
    base::MutexLock lock(mu_);
    auto it = streams_.find(id);
    if (it == streams_.end()) return;
    gone = std::move(it->second);
    streams_.erase(it);
  }
}

// A stream the peer opens: its number must be of the peer's parity and above
// every number it opened before, refused ones included. The acknowledgement
// goes out only once the stream is taken, and before anything written to it.
std::shared_ptr<Stream> Session::Accept(uint32_t id, base::Error* refused) {
  const bool peer_is_host = side_ == Side::kPlugin;
  std::shared_ptr<Stream> stream;
  {
    base::MutexLock lock(mu_);
    if (id == 0 || (id % 2 == 1) != peer_is_host || id <= highest_accepted_ ||
        streams_.count(id) != 0) {
      *refused = base::Error::New(fmt::format("stream {} may not be opened by the peer", id));
      return nullptr;
    }
    highest_accepted_ = id;
    stream = std::make_shared<Stream>(shared_from_this(), id);
    streams_[id] = stream;
  }
  if (on_open_ && !on_open_(stream)) {
    stream->Reset();
    return nullptr;
  }
  SendFrame(FrameType::kWindowUpdate, kAcknowledge, id, 0);
  {
    base::MutexLock lock(mu_);
    stream->acknowledged_ = true;
  }
  cv_.notify_all();
  return stream;
}

bool Session::ReadExact(char* buf, size_t n, bool* clean_end) {
  size_t have = 0;
  *clean_end = false;
  while (have < n) {
    auto got = conn_->Read(buf + have, n - have);
    if (!got.ok() || *got == 0) {
      *clean_end = have == 0;
      return false;
    }
    have += *got;
  }
  return true;
}

base::Error Session::HandleFrame(const FrameHeader& h) {
  const auto type = static_cast<FrameType>(h.type);
  if (type == FrameType::kPing) {
    if (h.flags & kOpen) {
      SendFrame(FrameType::kPing, kAcknowledge, 0, h.length);
    } else if (h.flags & kAcknowledge) {
      {
        base::MutexLock lock(mu_);
        auto it = pings_.find(h.length);
        if (it != pings_.end()) it->second = true;
      }
      cv_.notify_all();
    }
    return {};
  }
  if (type == FrameType::kGoAway) {
    {
      base::MutexLock lock(mu_);
      go_away_ = h.length;
    }
    cv_.notify_all();
    return {};
  }

  std::shared_ptr<Stream> stream;
  if (h.flags & kOpen) {
    base::Error refused;
    stream = Accept(h.stream, &refused);
    if (refused) {
      base::Logf("[ERR] plugin: {}", refused.message());
      SendFrame(FrameType::kWindowUpdate, kReset, h.stream, 0);
    }
  } else {
    stream = Find(h.stream);
  }

  std::string payload;
  if (type == FrameType::kData && h.length > 0) {
    payload.resize(h.length);
    bool clean = false;
    if (!ReadExact(payload.data(), payload.size(), &clean)) {
      return base::Error::New(
          fmt::format("connection ended inside a data frame of stream {}", h.stream));
    }
  }
  if (!stream) return {};  // a stream already closed: its late frames are dropped

  bool forget = false;
  uint32_t grant = 0;
  {
    base::MutexLock lock(mu_);
    if (type == FrameType::kData) {
      if (!stream->receive_window_.Receive(h.length)) {
        return base::Error::New(fmt::format(
            "data frame of {} bytes on stream {} exceeds the {} bytes left in its receive window",
            h.length, h.stream, stream->receive_window_.remaining()));
      }
      if (stream->discard_input_) {
        grant = stream->receive_window_.Consume(h.length);
      } else {
        stream->buffer_.append(payload);
      }
    } else if (type == FrameType::kWindowUpdate) {
      const uint64_t window = uint64_t{stream->send_window_} + h.length;
      stream->send_window_ = static_cast<uint32_t>(std::min<uint64_t>(window, UINT32_MAX));
      if (h.flags & kAcknowledge) stream->acknowledged_ = true;
    }
    if (h.flags & kFinish) {
      stream->remote_finished_ = true;
      forget = stream->local_finished_;
    }
    if (h.flags & kReset) {
      stream->reset_ = true;
      forget = true;
    }
  }
  cv_.notify_all();
  if (grant > 0 && !forget) SendFrame(FrameType::kWindowUpdate, 0, h.stream, grant);
  if (forget) Forget(h.stream);
  return {};
}

void Session::ReadLoop() {
  char raw[kHeaderSize];
  for (;;) {
    bool clean = false;
    if (!ReadExact(raw, kHeaderSize, &clean)) {
      bool closing = false;
      {
        base::MutexLock lock(mu_);
        closing = closed_;
      }
      if (!clean && !closing) {
        base::Log("[ERR] plugin: connection ended inside a frame header");
        GoAway(kProtocolError);
      }
      break;
    }
    const FrameHeader h = DecodeHeader(std::string_view(raw, kHeaderSize));
    base::Error err = CheckHeader(h);
    if (!err) err = HandleFrame(h);
    if (err) {
      base::Logf("[ERR] plugin: ending the session: {}", err.message());
      GoAway(kProtocolError);
      break;
    }
  }
  Close();
  {
    base::MutexLock lock(mu_);
    reader_done_ = true;
  }
  cv_.notify_all();
}

}  // namespace plugin::legacy
