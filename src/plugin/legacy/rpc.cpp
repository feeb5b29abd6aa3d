#include "plugin/legacy/rpc.h"

#include <fmt/format.h>

#include <exception>
#include <thread>

#include "base/bounded_json.h"
#include "base/log.h"
#include "base/mutex.h"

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

// Answers of one stream go out whole, one at a time.
struct Writer {
  std::shared_ptr<Stream> stream;
  base::Mutex mu;
  void Send(const json& answer) {
    base::MutexLock lock(mu);
    stream->Write(Dump(answer) + "\n");
  }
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

void ServeCalls(const std::shared_ptr<Stream>& stream, CallHandler handler) {
  auto writer = std::make_shared<Writer>();
  writer->stream = stream;
  auto shared_handler = std::make_shared<CallHandler>(std::move(handler));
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
    std::thread([writer, shared_handler, method = std::move(method), id = std::move(id),
                 argument = std::move(argument)] {
      Answer a = Run(*shared_handler, method, argument);
      json answer = json::object();
      answer["id"] = id;
      answer["result"] = std::move(a.result);
      answer["error"] = a.error.empty() ? json(nullptr) : json(a.error);
      writer->Send(answer);
      if (a.after) a.after();
    }).detach();
  }
  if (too_long) {
    base::Logf("[ERR] plugin: invalid request on stream {}: a line exceeds {} bytes",
               stream->id(), kMaxLineBytes);
    stream->Reset();
  }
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
