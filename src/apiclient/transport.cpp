#include "apiclient/transport.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <mutex>
#include <random>

#include "apiclient/api_error.h"
#include "apiclient/curl_transport.h"
#include "apiclient/dump.h"
#include "base/log.h"
#include "base/mutex.h"

namespace apiclient {
namespace {

std::string Base64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::shared_ptr<RoundTripper> DefaultNext() {
  static std::once_flag once;
  static std::shared_ptr<RoundTripper> next;
  std::call_once(once, [] { next = NewCurlTransport(); });
  return next;
}

// Random bytes for request identifiers, drawn from OpenSSL's generator a
// kilobyte at a time: a call of the generator costs about the same for
// sixteen bytes as for a kilobyte, and every platform request needs sixteen.
// Each byte is handed out once.
class RandomBytes {
 public:
  void Take(unsigned char* out, size_t n) {
    base::MutexLock lock(mu_);
    if (buffer_.size() - used_ < n) {
      if (RAND_bytes(buffer_.data(), static_cast<int>(buffer_.size())) != 1) {
        // OpenSSL's generator only fails when it cannot be seeded; fall back
        // to the system's source rather than sending a constant identifier.
        std::random_device rd;
        for (auto& c : buffer_) c = static_cast<unsigned char>(rd());
      }
      used_ = 0;
    }
    std::memcpy(out, buffer_.data() + used_, n);
    used_ += n;
  }

 private:
  base::Mutex mu_;
  std::array<unsigned char, 1024> buffer_ QV_GUARDED_BY(mu_){};
  size_t used_ QV_GUARDED_BY(mu_) = 1024;
};

}  // namespace

std::string NewUUID() {
  static RandomBytes random_bytes;
  unsigned char b[16];
  random_bytes.Take(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 15]);
  }
  return out;
}

base::Result<Response> Transport::RoundTrip(const Request& original) {
  Request request = original;
  if (!UserAgent.empty()) request.Headers.Set("User-Agent", UserAgent);
  request.Headers.Set("Accept", kMediaType);
  request.Headers.Set("Request-Id", RequestIds ? RequestIds() : NewUUID());
  if (!BearerToken.empty()) {
    request.Headers.Set("Authorization", "Bearer " + BearerToken);
  } else if (!Username.empty() || !Password.empty()) {
    request.Headers.Set("Authorization", "Basic " + Base64(Username + ":" + Password));
  }
  if (AdditionalHeaders) {
    for (const auto& [name, values] : *AdditionalHeaders) request.Headers.SetValues(name, values);
  }
  if (Debug) base::Log(DumpRequest(request, AdditionalHeaders.get()));

  auto result = (Next ? Next : DefaultNext())->RoundTrip(request);
  if (!result.ok()) return result.error();
  Response& response = *result;
  if (Debug) base::Log(DumpResponse(response, request.URL));

  if (response.StatusCode >= 200 && response.StatusCode <= 299) {
    const std::string header = response.Headers.Get("X-Stratova-Warning");
    const std::string_view warning = TrimSpace(header);
    if (!warning.empty()) base::Log(warning);
    return result;
  }
  return ErrorFromAnswer(response.StatusCode, response.Status, response.Body);
}

}  // namespace apiclient
