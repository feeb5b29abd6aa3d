#include "stratova/formation_size.h"

#include <cctype>
#include <string_view>

#include "framework/type.h"

namespace stratova {
namespace {

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// A word goes on through letters, digits and underscores; bytes of multi-byte
// UTF-8 characters count as letters, so they never start a new word.
bool continuesWord(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || std::isalnum(u) || c == '_';
}

void titleInto(std::string_view segment, std::string& out) {
  bool word_start = true;
  for (char c : segment) {
    out.push_back(word_start ? upper(c) : c);
    word_start = !continuesWord(c);
  }
}

}  // namespace

std::string formatSize(const framework::Value& value) {
  if (!value.IsKnown() || value.type() != framework::Type::String()) return "";
  const std::string& size = value.AsString();
  std::string out;
  out.reserve(size.size());
  size_t start = 0;
  for (bool first = true;; first = false) {
    const size_t dash = size.find('-', start);
    const std::string_view segment =
        std::string_view(size).substr(start, dash == std::string::npos ? dash : dash - start);
    if (first) {
      titleInto(segment, out);
    } else {
      for (char c : segment) out.push_back(upper(c));
    }
    if (dash == std::string::npos) break;
    out.push_back('-');
    start = dash + 1;
  }
  return out;
}

}  // namespace stratova
