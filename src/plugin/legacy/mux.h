// The stream multiplexer of protocol version 4: many byte streams over one
// connection, in frames with a fixed 12-byte big-endian header
//
//   offset 0  version   (1 byte, always 0)
//   offset 1  type      (1 byte: data, window update, ping, go-away)
//   offset 2  flags     (2 bytes: open, acknowledge, finish, reset)
//   offset 4  stream    (4 bytes)
//   offset 8  length    (4 bytes: payload bytes of a data frame; the window
//                        increment, the ping's opaque value or the go-away code
//                        of the others, which carry no payload)
//
// and a receive window per stream and direction: a sender may have at most the
// window's bytes unconsumed at the receiver, and the receiver grants more by
// window updates as it consumes them. The host opens streams with odd numbers.
//
// Both sides of the session are here: the plug-in serves the streams the host
// opens, and the tests' host opens them with the same code.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/mutex.h"

namespace plugin::legacy {

enum class FrameType : uint8_t { kData = 0, kWindowUpdate = 1, kPing = 2, kGoAway = 3 };

enum FrameFlag : uint16_t { kOpen = 1, kAcknowledge = 2, kFinish = 4, kReset = 8 };

// Go-away codes.
enum GoAwayCode : uint32_t { kNormal = 0, kProtocolError = 1, kInternalError = 2 };

inline constexpr size_t kHeaderSize = 12;
inline constexpr uint8_t kFrameVersion = 0;
// Every stream's receive window at its opening, in each direction.
inline constexpr uint32_t kInitialWindow = 256 * 1024;

struct FrameHeader {
  uint8_t version = kFrameVersion;
  uint8_t type = 0;
  uint16_t flags = 0;
  uint32_t stream = 0;
  uint32_t length = 0;
};

std::string EncodeHeader(const FrameHeader& header);
// `bytes` holds at least kHeaderSize bytes.
FrameHeader DecodeHeader(std::string_view bytes);
// The protocol's rules on one header alone: version 0, a known type, a data
// frame no longer than a whole window. The error names what is wrong.
base::Error CheckHeader(const FrameHeader& header);

// The receiving side's account of one stream's window.
class ReceiveWindow {
 public:
  explicit ReceiveWindow(uint32_t size = kInitialWindow) : size_(size), remaining_(size) {}
  // Accounts `n` bytes arriving; false (and nothing accounted) when they exceed
  // what the sender may send.
  bool Receive(uint32_t n);
  // Accounts `n` received bytes as consumed. Returns the increment to announce
  // now, or 0: increments are announced once at least half the window is
  // consumed, so a busy stream is not flooded with updates.
  uint32_t Consume(uint32_t n);
  uint32_t remaining() const { return remaining_; }

 private:
  uint32_t size_;
  uint32_t remaining_;
  uint32_t consumed_ = 0;  // consumed and not yet announced
};

// The connection under a session: plain TCP or TLS on top of it.
class Conn {
 public:
  virtual ~Conn() = default;
  // Reads at most `n` bytes: the count, 0 at the end, or an error.
  virtual base::Result<size_t> Read(char* buf, size_t n) = 0;
  virtual bool WriteAll(std::string_view data) = 0;
  // Ends our sending direction: the peer reads the end, we go on reading.
  virtual void CloseWrite() = 0;
  // Ends the connection, waking a blocked Read.
  virtual void Shutdown() = 0;
};

// A TCP connection; owns the descriptor.
std::unique_ptr<Conn> NewSocketConn(int fd);

class Session;

class Stream {
 public:
  uint32_t id() const { return id_; }
  Session& session() const { return *session_; }
  // Reads at most `n` bytes, waiting for some; 0 once the peer finished (or
  // reset) the stream and everything before was read, or the session ended.
  size_t Read(char* buf, size_t n);
  // Sends all of `data`, waiting for window (and, on a stream the peer
  // opened, for our acknowledgement of it to be out); false when the stream or
  // session is closed.
  bool Write(std::string_view data);
  // Ends our direction (finish) or the whole stream (reset).
  void Finish();
  void Reset();
  // From now on what the peer sends on the stream is dropped as it arrives,
  // its window granted back at once: for a stream whose input nobody reads.
  void DiscardInput();
  // For a stream we opened, whether the peer acknowledged it (for one the
  // peer opened, whether we did); and whether either side reset it.
  bool acknowledged();
  bool reset();

  Stream(std::shared_ptr<Session> session, uint32_t id) : session_(std::move(session)), id_(id) {}

 private:
  friend class Session;
  std::shared_ptr<Session> session_;
  uint32_t id_;
  // Guarded by the session's mutex.
  std::string buffer_;
  size_t offset_ = 0;
  ReceiveWindow receive_window_;
  uint32_t send_window_ = kInitialWindow;
  bool ours_ = false;  // we opened it
  // Ours: the peer acknowledged our open; the peer's: our acknowledgement is
  // out, and with it the stream may carry what we write.
  bool acknowledged_ = false;
  bool discard_input_ = false;
  bool remote_finished_ = false;
  bool local_finished_ = false;
  bool reset_ = false;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  enum class Side { kPlugin, kHost };
  // Called on the reading thread for each stream the peer opens, before it is
  // acknowledged; returns false to refuse it (it is reset, never
  // acknowledged). Nothing written to the stream goes out before the
  // acknowledgement. A refused number still counts as opened.
  using OnOpen = std::function<bool(std::shared_ptr<Stream>)>;

  // Starts reading the connection on a thread of its own.
  static std::shared_ptr<Session> Start(std::unique_ptr<Conn> conn, Side side, OnOpen on_open);
  ~Session();

  // Opens a stream with the next number of our side (host: 1, 3, 5, ...);
  // null when the session is closed.
  std::shared_ptr<Stream> Open();
  // Sends a ping and waits for its answer; false when none came.
  bool Ping(uint32_t value, std::chrono::milliseconds timeout);
  // Tells the peer no new streams will be accepted, with `code`.
  void GoAway(uint32_t code);
  // Ends our sending direction of the connection; what the peer sends is
  // still read.
  void CloseWrite();
  // Ends the session: every stream's reads and writes return.
  void Close();
  // Waits until the reading thread ended (the connection closed or failed).
  void Wait();
  bool closed();
  // The go-away code received from the peer, or -1.
  int64_t go_away_received();
  // The highest stream number the peer opened so far (0: none).
  uint32_t highest_accepted();

  // Raw bytes on the connection, for tests of malformed input.
  bool WriteRaw(std::string_view bytes);

 private:
  friend class Stream;
  Session(std::unique_ptr<Conn> conn, Side side, OnOpen on_open);
  void ReadLoop();
  base::Error HandleFrame(const FrameHeader& h);
  bool ReadExact(char* buf, size_t n, bool* clean_end);
  std::shared_ptr<Stream> Find(uint32_t id);
  std::shared_ptr<Stream> Accept(uint32_t id, base::Error* refused);
  bool SendFrame(FrameType type, uint16_t flags, uint32_t stream, uint32_t length,
                 std::string_view payload = {});
  void Forget(uint32_t id);
  void CloseLocked() QV_REQUIRES(mu_);

  std::unique_ptr<Conn> conn_;
  Side side_;
  OnOpen on_open_;
  base::Mutex write_mu_;  // one frame at a time on the connection
  base::Mutex mu_;
  std::condition_variable cv_;
  std::map<uint32_t, std::shared_ptr<Stream>> streams_ QV_GUARDED_BY(mu_);
  uint32_t next_id_ QV_GUARDED_BY(mu_) = 1;
  uint32_t highest_accepted_ QV_GUARDED_BY(mu_) = 0;
  bool closed_ QV_GUARDED_BY(mu_) = false;
  bool reader_done_ QV_GUARDED_BY(mu_) = false;
  int64_t go_away_ QV_GUARDED_BY(mu_) = -1;
  std::map<uint32_t, bool> pings_ QV_GUARDED_BY(mu_);  // sent value -> answered
};

}  // namespace plugin::legacy
