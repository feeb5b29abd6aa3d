// The version-4 multiplexer as the plug-in runs it: the input is what the
// host sends on the connection (frames, well formed or not), read by the
// plug-in's side of a session whose streams serve calls as the plug-in's do:
// streams 3 and 5 drop their input, a few numbers are refused as ones never
// dispensed, and every other stream serves requests on threads of their own,
// so a stream finished or reset, or the connection ending, finds calls in
// flight. Properties: no input crashes the process; every write is one whole
// frame with a valid header; and once the connection has ended, every
// stream, call and thread lets go of the session (a leak is a hang).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>

#include "base/mutex.h"
#include "fuzz_support.h"
#include "plugin/legacy/mux.h"
#include "plugin/legacy/rpc.h"

namespace {

namespace legacy = plugin::legacy;

// The input, arriving in pieces as from a socket; what the plug-in writes is
// checked frame by frame and dropped.
class InputConn final : public legacy::Conn {
 public:
  explicit InputConn(std::string input) : input_(std::move(input)) {}

  base::Result<size_t> Read(char* buf, size_t n) override {
    base::MutexLock lock(mu_);
    if (shut_ || at_ >= input_.size()) return size_t{0};
    const size_t got = std::min({n, input_.size() - at_, size_t{4096}});
    std::copy_n(input_.data() + at_, got, buf);
    at_ += got;
    return got;
  }

  // The session writes one frame per call, whole.
  bool WriteAll(std::string_view frame) override {
    if (frame.size() < legacy::kHeaderSize) fuzzsupport::Fail("a write shorter than a header");
    const legacy::FrameHeader h = legacy::DecodeHeader(frame);
    if (legacy::CheckHeader(h)) fuzzsupport::Fail("wrote a frame it would refuse");
    const size_t payload = h.type == static_cast<uint8_t>(legacy::FrameType::kData) ? h.length : 0;
    if (frame.size() != legacy::kHeaderSize + payload)
      fuzzsupport::Fail("a write of no whole frame");
    base::MutexLock lock(mu_);
    return !shut_;
  }

  void CloseWrite() override {}

  void Shutdown() override {
    base::MutexLock lock(mu_);
    shut_ = true;
  }

 private:
  base::Mutex mu_;
  const std::string input_;
  size_t at_ QV_GUARDED_BY(mu_) = 0;
  bool shut_ QV_GUARDED_BY(mu_) = false;
};

// What one stream's calls share, held by its handler as the plug-in's
// handlers hold theirs: by value, since the calls outlive the stream.
struct Served {
  uint32_t stream;
};

legacy::Answer Answer(const Served& served, const std::string& method,
                      const nlohmann::json& argument) {
  // A slow call stays in flight while the frames after it end its stream.
  if (method == "Test.Slow") {
    for (int i = 0; i < 200; ++i) std::this_thread::yield();
  }
  if (method == "Test.Fail") return legacy::Answer{nullptr, "failed", nullptr};
  return legacy::Answer{{{"stream", served.stream}, {"argument", argument}}, "", nullptr};
}

bool OnOpen(std::shared_ptr<legacy::Stream> stream) {
  const uint32_t id = stream->id();
  if (id == 3 || id == 5) {
    stream->DiscardInput();
    return true;
  }
  // 11, 19, 27...: numbers the plug-in did not give out.
  if (id > 5 && id % 8 == 3) return false;
  auto served = std::make_shared<const Served>(Served{id});
  std::thread([stream, served] {
    legacy::ServeCalls(stream, [served](const std::string& method, const nlohmann::json& argument) {
      return Answer(*served, method, argument);
    });
  }).detach();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::Quiet();
  std::weak_ptr<legacy::Session> released;
  {
    auto session = legacy::Session::Start(
        std::make_unique<InputConn>(std::string(reinterpret_cast<const char*>(data), size)),
        legacy::Session::Side::kPlugin, OnOpen);
    released = session;
    session->Wait();
  }
  while (!released.expired()) std::this_thread::yield();
  return 0;
}
