// The remote-procedure-call layer of protocol version 4 on one multiplexed
// stream: one JSON object per line in each direction,
//   request {"method": "Service.Operation", "params": [argument], "id": n}
//   answer  {"id": n, "result": ..., "error": null or a text}
// Requests may be pipelined: each is started as soon as it is read, and
// answers go out as the calls finish, each line whole.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "plugin/legacy/mux.h"

namespace plugin::legacy {

// The longest line accepted, the same bound as the gRPC side's messages.
inline constexpr size_t kMaxLineBytes = 256 * 1024 * 1024;

struct Answer {
  nlohmann::json result;  // null by default
  std::string error;      // empty: the answer's error is null
  // Runs once the answer is written (Quit ends the process there).
  std::function<void()> after;
};

// Answers one call: `method` is the request's method, `argument` the first
// element of its params (null when there is none).
using CallHandler = std::function<Answer(const std::string& method, const nlohmann::json& argument)>;

// Reads requests from `stream` until it ends, on the calling thread; each
// call runs apart from it with a copy of `handler`, so whatever the
// handler refers to must be held by it (by value), not borrowed from the
// caller: calls outlive this function when the stream ends with them in
// flight. Once the host finished its direction and every call answered, our
// direction is finished. The answer of a call whose stream is gone (reset, or
// its session ended) is dropped. Input that is not a request (invalid JSON, an
// over-long line, no method or id) is logged as "[ERR] plugin: " and resets
// the stream.
//
// `runner` starts each call (given the call's whole work); empty: a thread of
// its own per call. A call starts with the stream's end as its cancellation
// (base/cancellation.h): once the stream is reset or its session ends, its
// platform requests stop, and a call still waiting to start is dropped.
using CallRunner = std::function<void(std::function<void()> call)>;
void ServeCalls(const std::shared_ptr<Stream>& stream, CallHandler handler,
                CallRunner runner = {});

// The client side, for hosts: writes requests and reads answers by id.
class CallClient {
 public:
  explicit CallClient(std::shared_ptr<Stream> stream);
  // Sends a request and waits for its answer; false when the stream ended first.
  bool Call(const std::string& method, const nlohmann::json& argument, nlohmann::json* result,
            std::string* error);
  // The next whole line read from the stream (without its line feed), or false.
  bool ReadLine(std::string* line);
  Stream& stream() { return *stream_; }

 private:
  std::shared_ptr<Stream> stream_;
  std::string pending_;
  int64_t next_id_ = 1;
};

}  // namespace plugin::legacy
