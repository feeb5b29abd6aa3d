// Secrets masked by value in every log line: the values an operation sends
// that must never be shown (sensitive attributes, the API key, configured
// header values) are registered for as long as a SecretScope holds them, and
// the logger replaces each occurrence in a line, whatever surrounds it: a
// JSON body, an HTML page or plain text. Masking by JSON member name cannot
// see a secret that the platform quotes back inside an error message.
//
// A value is masked as it is, JSON-escaped (as it appears inside a JSON
// string) and HTML-escaped. Values shorter than kMinMaskedSecretBytes are not
// registered: they cannot be told from ordinary text, and masking them would
// garble every line.
//
// Thread-safe: scopes begin and end on any thread, and a line logged on any
// thread is masked with every secret registered at that moment, so the
// threads an operation starts (waits, retries) are covered too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// What a masked value is replaced by.
inline constexpr char kMaskedSecret[] = "<redacted>";
inline constexpr size_t kMinMaskedSecretBytes = 4;

// Hands each secret of a set to `visit`, in any order, until `visit` answers
// false. It is called from any thread (the one that logs a line), at any time
// while the scope that holds it lives, and must hand out the same secrets
// every time.
using SecretVisitor = std::function<bool(std::string_view)>;
using SecretSource = std::function<void(const SecretVisitor& visit)>;

// Registers its values from construction to destruction. Two scopes may hold
// the same value; it stays masked until both have ended.
//
// A source is registered as it is, without copying or looking at its
// secrets beyond the first: they are read only when a line is masked while
// the scope lives. A call can thus register the hundreds of thousands of
// sensitive strings of its state at no cost, and pays for them only if it
// logs.
class SecretScope {
 public:
  SecretScope() = default;
  explicit SecretScope(std::vector<std::string> values);
  explicit SecretScope(SecretSource source);
  ~SecretScope();
  SecretScope(const SecretScope&) = delete;
  SecretScope& operator=(const SecretScope&) = delete;

 private:
  void Register(SecretSource source);

  uint64_t id_ = 0;  // 0: nothing registered
};

// Whether any secret is registered; cheap, for skipping MaskSecrets.
bool HasMaskedSecrets();

// `text` with every occurrence of a registered secret (the longest first
// where two overlap) replaced by kMaskedSecret.
std::string MaskSecrets(std::string_view text);

}  // namespace base
