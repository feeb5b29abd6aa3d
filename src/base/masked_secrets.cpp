#include "base/masked_secrets.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "base/mutex.h"

namespace base {
namespace {

// The form a value takes inside a JSON string.
std::string JsonEscaped(std::string_view v) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : v) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 15];
        } else {
          out += c;
        }
    }
  }
  return out;
}

// The form a value takes in HTML text, with `apostrophe` for '.
std::string HtmlEscaped(std::string_view v, const char* apostrophe) {
  std::string out;
  for (const char c : v) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += apostrophe; break;
      default: out += c;
    }
  }
  return out;
}

// Every form of a set of secrets, searched in one pass over a text: a bit per
// hash of the first kMinMaskedSecretBytes bytes rules out almost every
// position at once; the rest are looked up by length, longest first.
class Matcher {
 public:
  template <class Sources>
  explicit Matcher(const Sources& sources) {
    const SecretVisitor add = [this](std::string_view secret) {
      if (secret.size() < kMinMaskedSecretBytes) return true;
      Add(std::string(secret));
      Add(JsonEscaped(secret));
      Add(HtmlEscaped(secret, "&#39;"));
      Add(HtmlEscaped(secret, "&#x27;"));
      return true;
    };
    for (const auto& [id, source] : sources) (*source)(add);
    for (const auto& [length, unused] : by_length_) lengths_.push_back(length);
    std::sort(lengths_.rbegin(), lengths_.rend());
  }

  std::string Mask(std::string_view text) const {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
      if (const size_t length = MatchAt(text, i); length > 0) {
        out += kMaskedSecret;
        i += length;
      } else {
        out += text[i++];
      }
    }
    return out;
  }

 private:
  static constexpr int kPrefixBits = 16;

  static size_t PrefixHash(const char* at) {
    uint32_t key;
    std::memcpy(&key, at, sizeof key);
    return (key * 2654435761u) >> (32 - kPrefixBits);
  }

  void Add(std::string form) {
    if (form.size() < kMinMaskedSecretBytes) return;
    auto& forms = by_length_[form.size()];
    if (forms.count(form) != 0) return;
    storage_.push_back(std::move(form));
    const std::string& kept = storage_.back();
    forms.insert(kept);
    prefixes_.set(PrefixHash(kept.data()));
  }

  // The length of the longest form that starts at `i`, or 0.
  size_t MatchAt(std::string_view text, size_t i) const {
    const size_t left = text.size() - i;
    if (left < kMinMaskedSecretBytes || !prefixes_.test(PrefixHash(text.data() + i))) return 0;
    for (const size_t length : lengths_) {
      if (length <= left && by_length_.at(length).count(text.substr(i, length)) != 0) {
        return length;
      }
    }
    return 0;
  }

  static_assert(kMinMaskedSecretBytes >= sizeof(uint32_t));
  std::deque<std::string> storage_;  // stable addresses for the views below
  std::unordered_map<size_t, std::unordered_set<std::string_view>> by_length_;
  std::vector<size_t> lengths_;  // longest first
  std::bitset<size_t{1} << kPrefixBits> prefixes_;
};

// The registered secrets, by scope, with a matcher built from them when a
// line needs it after they changed.
struct Registry {
  Mutex mu;
  std::map<uint64_t, std::shared_ptr<const SecretSource>> scopes QV_GUARDED_BY(mu);
  uint64_t next_id QV_GUARDED_BY(mu) = 1;
  uint64_t generation QV_GUARDED_BY(mu) = 0;
  uint64_t matcher_generation QV_GUARDED_BY(mu) = 0;
  std::shared_ptr<const Matcher> matcher QV_GUARDED_BY(mu);
  std::atomic<size_t> size{0};
};

// Never destroyed: threads may still log while the process exits.
Registry& Secrets() {
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

SecretScope::SecretScope(std::vector<std::string> values) {
  values.erase(
      std::remove_if(values.begin(), values.end(),
                     [](const std::string& v) { return v.size() < kMinMaskedSecretBytes; }),
      values.end());
  if (values.empty()) return;
  auto held = std::make_shared<const std::vector<std::string>>(std::move(values));
  Register([held](const SecretVisitor& visit) {
    for (const std::string& value : *held) {
      if (!visit(value)) return;
    }
  });
}

SecretScope::SecretScope(SecretSource source) {
  // Only a source with a secret long enough to mask makes lines worth masking.
  bool any = false;
  source([&any](std::string_view secret) {
    any = secret.size() >= kMinMaskedSecretBytes;
    return !any;
  });
  if (any) Register(std::move(source));
}

void SecretScope::Register(SecretSource source) {
  Registry& r = Secrets();
  MutexLock lock(r.mu);
  id_ = r.next_id++;
  r.scopes.emplace(id_, std::make_shared<const SecretSource>(std::move(source)));
  ++r.generation;
  r.size.store(r.scopes.size(), std::memory_order_release);
}

SecretScope::~SecretScope() {
  if (id_ == 0) return;
  Registry& r = Secrets();
  std::shared_ptr<const SecretSource> source;  // released after the lock
  MutexLock lock(r.mu);
  auto it = r.scopes.find(id_);
  source = std::move(it->second);
  r.scopes.erase(it);
  ++r.generation;
  r.size.store(r.scopes.size(), std::memory_order_release);
}

bool HasMaskedSecrets() { return Secrets().size.load(std::memory_order_acquire) > 0; }

std::string MaskSecrets(std::string_view text) {
  std::shared_ptr<const Matcher> matcher;
  {
    Registry& r = Secrets();
    MutexLock lock(r.mu);
    if (r.scopes.empty()) return std::string(text);
    if (!r.matcher || r.matcher_generation != r.generation) {
      r.matcher = std::make_shared<const Matcher>(r.scopes);
      r.matcher_generation = r.generation;
    }
    matcher = r.matcher;
  }
  return matcher->Mask(text);
}

}  // namespace base
