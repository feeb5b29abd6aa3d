// Internal to apiclient: the few lines every platform call shares, so each
// call reads as its method, path and record. An area file (stratova_<area>.cpp)
// includes this header and defines its records' Decode and Encode functions
// in namespace apiclient, where the codec finds them.
#pragma once

#include <string>
#include <string_view>

#include "apiclient/common_codec.h"
#include "apiclient/json_codec.h"
#include "apiclient/stratova.h"

namespace apiclient::detail {

template <class T>
ResultTarget Into(T& out) {
  return ResultTarget::Decoder(
      [&out](std::string_view body) { return json_codec::DecodeBody(body, out); });
}

// Encodes `body` as the JSON payload of a request; an encoding failure is
// returned before anything is sent.
template <class B>
base::Result<RequestPayload> JSONPayload(const B& body) {
  auto encoded = json_codec::EncodeBody(json_codec::ToJSON(body));
  if (!encoded.ok()) return encoded.error();
  return RequestPayload::JSON(std::move(*encoded));
}

// One call: sends the request and decodes the answer into a T.
template <class T>
base::Result<T> Call(const Service& service, std::string_view method, const std::string& path,
                     const RequestPayload& payload = {}, const ListRange* range = nullptr) {
  T out{};
  if (auto err = service.Do(Into(out), method, path, payload, nullptr, range)) return err;
  return out;
}

// One call with a JSON body.
template <class T, class B>
base::Result<T> CallWith(const Service& service, std::string_view method, const std::string& path,
                         const B& body) {
  auto payload = JSONPayload(body);
  if (!payload.ok()) return payload.error();
  return Call<T>(service, method, path, *payload);
}

}  // namespace apiclient::detail
