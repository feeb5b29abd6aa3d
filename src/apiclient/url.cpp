#include "apiclient/url.h"

#include <algorithm>
#include <cctype>

#include "base/format.h"

namespace apiclient {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsUnreserved(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

void AppendEscaped(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

using Redactor = std::string (*)(std::string_view);

std::string QueryEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (IsUnreserved(static_cast<char>(c))) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

}  // namespace

base::Result<URL> ParseURL(std::string_view text, Redactor redact) {
  // The URL is quoted as `redact` masks it.
  auto ParseError = [&](const std::string& what) {
    return base::Error::New("parse " + base::Quote(redact(text)) + ": " + what);
  };
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return ParseError("invalid control character in URL");
  }
  URL url;
  std::string_view rest = text;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.Fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.RawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // A scheme is letters, digits, "+", "-" and "." after a first letter,
  // ended by a colon that comes before any slash.
  auto colon = rest.find(':');
  auto slash = rest.find('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    std::string_view scheme = rest.substr(0, colon);
    if (scheme.empty()) return ParseError("missing protocol scheme");
    bool valid = IsAlpha(scheme[0]);
    for (char c : scheme) {
      if (!(IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.')) valid = false;
    }
    if (!valid) return ParseError("first path segment in URL cannot contain colon");
    url.Scheme.reserve(scheme.size());
    for (char c : scheme) url.Scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    rest = rest.substr(colon + 1);
  }
  if (rest.substr(0, 2) == "//") {
    rest = rest.substr(2);
    auto end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      url.User = std::string(authority.substr(0, at));
      authority = authority.substr(at + 1);
    }
    std::string_view port;
    if (!authority.empty() && authority[0] == '[') {
      auto close = authority.find(']');
      if (close == std::string_view::npos) return ParseError("missing ']' in host");
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') {
          return ParseError("invalid port " + base::Quote(after) + " after host");
        }
        port = after;
      }
    } else if (auto pc = authority.rfind(':'); pc != std::string_view::npos) {
      port = authority.substr(pc);
    }
    for (char c : port.substr(port.empty() ? 0 : 1)) {
      if (!IsDigit(c)) return ParseError("invalid port " + base::Quote(port) + " after host");
    }
    url.Host = std::string(authority);
  }
  url.Path = std::string(rest);
  return url;
}

std::string RedactURL(std::string_view text) {
  // The authority follows the first "//" that comes before any path, query
  // or fragment, and ends at the next of them.
  const size_t slashes = text.find("//");
  if (slashes == std::string_view::npos ||
      text.substr(0, slashes).find_first_of("/?#") != std::string_view::npos) {
    return std::string(text);
  }
  const size_t begin = slashes + 2;
  const size_t end = std::min(text.find_first_of("/?#", begin), text.size());
  const size_t at = text.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < begin) return std::string(text);
  const size_t colon = text.substr(0, at).find(':', begin);
  if (colon == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, colon + 1)) + "xxxxx" + std::string(text.substr(at));
}

std::string RedactURLSecrets(std::string_view text) {
  std::vector<bool> secret(text.size(), false);
  auto mark = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) secret[i] = true;
  };
  // The user information ends at the last "@" of the authority, which follows
  // the first "//" before any path, query or fragment. A password written
  // with a bare "?" or "#" would end the authority early and show in part;
  // so the text up to the last "@" before the path is masked as well.
  const size_t slashes = text.find("//");
  if (slashes != std::string_view::npos &&
      text.substr(0, slashes).find_first_of("/?#") == std::string_view::npos) {
    const size_t begin = slashes + 2;
    for (const char* ends : {"/?#", "/"}) {
      const size_t end = std::min(text.find_first_of(ends, begin), text.size());
      const size_t at = text.substr(0, end).rfind('@');
      if (at != std::string_view::npos && at > begin) mark(begin, at);
    }
  }
  const size_t hash = std::min(text.find('#'), text.size());
  mark(hash + 1, text.size());
  if (const size_t question = text.substr(0, hash).find('?'); question != std::string_view::npos) {
    for (size_t p = question + 1; p < hash;) {
      const size_t amp = std::min(text.find('&', p), hash);
      const size_t eq = text.substr(p, amp - p).find('=');
      mark(eq == std::string_view::npos ? p : p + eq + 1, amp);
      p = amp + 1;
    }
  }
  // Each run of masked characters becomes one mask.
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (!secret[i]) {
      out.push_back(text[i++]);
      continue;
    }
    out += "xxxxx";
    while (i < text.size() && secret[i]) ++i;
  }
  return out;
}

std::string PathEscape(std::string_view segment) {
  std::string out;
  if (segment == "." || segment == "..") {
    for (unsigned char c : segment) AppendEscaped(out, c);
    return out;
  }
  for (unsigned char c : segment) {
    char ch = static_cast<char>(c);
    if (IsUnreserved(ch) || ch == '$' || ch == '&' || ch == '+' || ch == ':' || ch == '=' ||
        ch == '@') {
      out.push_back(ch);
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

std::string EncodeQuery(std::vector<std::pair<std::string, std::string>> values) {
  std::stable_sort(values.begin(), values.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [name, value] : values) {
    if (!out.empty()) out.push_back('&');
    out += QueryEscape(name);
    out.push_back('=');
    out += QueryEscape(value);
  }
  return out;
}

}  // namespace apiclient
