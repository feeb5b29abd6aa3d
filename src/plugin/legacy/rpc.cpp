#include "plugin/legacy/rpc.h"

#include <fmt/format.h>

#include <exception>
#include <system_error>

#include "base/bounded_json.h"
#include "base/cancellation.h"
#include "base/log.h"
#include "base/mutex.h"
#include "platform/thread.h"

namespace plugin::legacy {
namespace {

using nlohmann::json;

std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Lines from a stream, each bounded.
class LineReader {
 public:
  explicit LineReader(Stream& stream) : stream_(stream) {}
  // False at the end of the stream; `too_long` when a line exceeded the bound.
  bool Next(std::string* line, bool* too_long) {
    *too_long = false;
    for (;;) {
      const size_t nl = buffer_.find('\n', scanned_);
      if (nl != std::string::npos) {
        line->assign(buffer_, 0, nl);
        buffer_.erase(0, nl + 1);
        scanned_ = 0;
        return true;
      }
      scanned_ = buffer_.size();
      if (buffer_.size() > kMaxLineBytes) {
        *too_long = true;
        return false;
      }
      char chunk[64 * 1024];
      const size_t got = stream_.Read(chunk, sizeof chunk);
      if (got == 0) return false;
      buffer_.append(chunk, got);
    }
  }

 private:
  Stream& stream_;
  std::string buffer_;
  size_t scanned_ = 0;
};

// The calls of one stream: their answers go out whole, one at a time, and
// once the host has finished its direction and every call has answered, our
// direction is finished too, so the host sees the stream is done. Each call's
// thread holds this (and through it the stream) only until it answered.
class Calls {
 public:
  Calls(std::shared_ptr<Stream> stream, CallHandler handler)
      : stream_(std::move(stream)), handler_(std::move(handler)) {}

  const CallHandler& handler() const { return handler_; }
  Stream& stream() { return *stream_; }

  void Begin() {
    base::MutexLock lock(mu_);
    ++in_flight_;
  }

  // False when the stream is gone (reset, or its session ended): the answer
  // is dropped.
  bool Send(const json& answer) {
    base::MutexLock lock(write_mu_);
    return stream_->Write(Dump(answer) + "\n");
  }

  void End() {
    bool finish = false;
    {
      base::MutexLock lock(mu_);
      finish = --in_flight_ == 0 && reading_done_;
    }
    if (finish) stream_->Finish();
  }

  // No more requests come: the host finished, or the stream or session ended
  // (where finishing does nothing).
  void ReadingDone() {
    bool finish = false;
    {
      base::MutexLock lock(mu_);
      reading_done_ = true;
      finish = in_flight_ == 0;
    }
    if (finish) stream_->Finish();
  }

 private:
  const std::shared_ptr<Stream> stream_;
  const CallHandler handler_;
  base::Mutex write_mu_;
  base::Mutex mu_;
  int64_t in_flight_ QV_GUARDED_BY(mu_) = 0;
  bool reading_done_ QV_GUARDED_BY(mu_) = false;
};

// A call's stream reset by the host or gone with its session: the host no
// longer waits for the answer.
class StreamGone : public base::Cancellation {
 public:
  explicit StreamGone(Stream* stream) : stream_(stream) {}
  bool Cancelled() const override { return stream_->reset() || stream_->session().closed(); }

 private:
  Stream* stream_;
};

Answer Run(const CallHandler& handler, const std::string& method, const json& argument) {
  try {
    return handler(method, argument);
  } catch (const std::exception& e) {
    base::Logf("[ERR] plugin: {} failed: {}", method, e.what());
    return Answer{nullptr, fmt::format("internal error in {}: {}", method, e.what()), nullptr};
  } catch (...) {
    base::Logf("[ERR] plugin: {} failed: unknown exception", method);
    return Answer{nullptr, fmt::format("internal error in {}: unknown exception", method), nullptr};
  }
}

}  // namespace

void ServeCalls(const std::shared_ptr<Stream>& stream, CallHandler handler, CallRunner runner) {
  auto calls = std::make_shared<Calls>(stream, std::move(handler));
  LineReader reader(*stream);
  std::string line;
  bool too_long = false;
  while (reader.Next(&line, &too_long)) {
    if (line.empty() || line == "\r") continue;
    auto request = base::ParseBoundedJSON(line, "request");
    std::string problem;
    if (!request.ok()) {
      // Not the parser's message: it quotes the text it last read, which may
      // be a secret of the configuration the line carries.
      problem = fmt::format("a line of {} bytes is not valid JSON (or nests deeper than {} levels)",
                            line.size(), base::kMaxNestingDepth);
    } else if (!request->is_object() || !request->contains("method") ||
               !(*request)["method"].is_string() || !request->contains("id") ||
               !(*request)["id"].is_number()) {
      problem = "a request is an object with a text \"method\" and a number \"id\"";
    } else if (request->contains("params") && !(*request)["params"].is_array() &&
               !(*request)["params"].is_null()) {
      problem = "\"params\" must be an array";
    }
    if (!problem.empty()) {
      base::Logf("[ERR] plugin: invalid request on stream {}: {}", stream->id(), problem);
      stream->Reset();
      return;
    }
    std::string method = (*request)["method"].get<std::string>();
    json id = (*request)["id"];
    json argument = nullptr;
    if (request->contains("params") && (*request)["params"].is_array() &&
        !(*request)["params"].empty()) {
      argument = std::move((*request)["params"][0]);
    }
    calls->Begin();
    auto run = [calls, method, id, argument = std::move(argument)] {
      const StreamGone gone(&calls->stream());
      if (gone.Cancelled()) {
        base::Logf("[DEBUG] plugin: stream {} is gone; {} (id {}) is not started",
                   calls->stream().id(), method, Dump(id));
        calls->End();
        return;
      }
      const base::CancellationScope on_this_thread(&gone);
      Answer a = Run(calls->handler(), method, argument);
      json answer = json::object();
      answer["id"] = id;
      answer["result"] = std::move(a.result);
      answer["error"] = a.error.empty() ? json(nullptr) : json(a.error);
      if (!calls->Send(answer)) {
        base::Logf("[DEBUG] plugin: stream {} is gone; the answer to {} (id {}) is dropped",
                   calls->stream().id(), method, Dump(id));
      }
      if (a.after) a.after();
      calls->End();
    };
    try {
      if (runner) {
        runner(std::move(run));
      } else {
        platform::StartDetachedThread(std::move(run));
      }
    } catch (const std::system_error& e) {
      // No thread to run the call on: it is answered as failed, here.
      base::Logf("[ERR] plugin: {} on stream {} cannot start: {}", method, stream->id(), e.what());
      json answer = {{"id", id},
                     {"result", nullptr},
                     {"error", fmt::format("internal error in {}: {}", method, e.what())}};
      calls->Send(answer);
      calls->End();
    }
  }
  if (too_long) {
    base::Logf("[ERR] plugin: invalid request on stream {}: a line exceeds {} bytes",
               stream->id(), kMaxLineBytes);
    stream->Reset();
    return;
  }
  calls->ReadingDone();
}

CallClient::CallClient(std::shared_ptr<Stream> stream) : stream_(std::move(stream)) {}

bool CallClient::ReadLine(std::string* line) {
  for (;;) {
    const size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      line->assign(pending_, 0, nl);
      pending_.erase(0, nl + 1);
      return true;
    }
    char chunk[64 * 1024];
    const size_t got = stream_->Read(chunk, sizeof chunk);
    if (got == 0) return false;
    pending_.append(chunk, got);
  }
}

bool CallClient::Call(const std::string& method, const json& argument, json* result,
                      std::string* error) {
  const int64_t id = next_id_++;
  json request = {{"method", method}, {"params", json::array({argument})}, {"id", id}};
  if (!stream_->Write(Dump(request) + "\n")) return false;
  std::string line;
  while (ReadLine(&line)) {
    json answer = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!answer.is_object() || answer.value("id", json()) != json(id)) continue;
    if (result != nullptr) *result = answer.value("result", json());
    if (error != nullptr) {
      const json e = answer.value("error", json());
      *error = e.is_string() ? e.get<std::string>() : "";
    }
    return true;
  }
  return false;
}

}  // namespace plugin::legacy
