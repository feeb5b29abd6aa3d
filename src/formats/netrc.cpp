#include "formats/netrc.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/format.h"

namespace formats {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : text_(text) {}

  // The next token, or false at the end. A quoted token may be empty.
  base::Result<bool> Next(std::string& token) {
    SkipSpaceAndComments();
    if (pos_ >= text_.size()) return false;
    token.clear();
    token_line_ = line_;
    token_column_ = pos_ - line_start_ + 1;
    if (text_[pos_] == '"') {
      ++pos_;
      for (;;) {
        if (pos_ >= text_.size()) return Error("unterminated quoted token");
        char c = text_[pos_++];
        if (c == '"') break;
        if (c == '\n') NewLine();
        if (c == '\\' && pos_ < text_.size()) c = text_[pos_++];
        token.push_back(c);
      }
      return true;
    }
    while (pos_ < text_.size() && !IsSpace(text_[pos_])) token.push_back(text_[pos_++]);
    return true;
  }

  // Skips the rest of the current line and every line up to and including
  // the next empty (or blank) one: the body of a macro definition.
  void SkipMacro() {
    while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
    while (pos_ < text_.size()) {
      ++pos_;  // the line feed
      NewLine();
      size_t end = pos_;
      bool blank = true;
      while (end < text_.size() && text_[end] != '\n') {
        if (!IsSpace(text_[end])) blank = false;
        ++end;
      }
      pos_ = end;
      if (blank) return;
    }
  }

  // Errors name where the last token begins, never the token itself: it may
  // be (part of) a password.
  base::Error Error(const std::string& what) const {
    return base::Error::New("line " + std::to_string(token_line_) + ": " + what);
  }
  base::Error ErrorAtColumn(const std::string& what) const {
    return base::Error::New("line " + std::to_string(token_line_) + ", column " +
                            std::to_string(token_column_) + ": " + what);
  }

 private:
  // Called with pos_ just past a line feed.
  void NewLine() {
    ++line_;
    line_start_ = pos_;
  }

  void SkipSpaceAndComments() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\n') {
        ++pos_;
        NewLine();
      } else if (IsSpace(c)) {
        ++pos_;
      } else if (c == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else {
        return;
      }
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
  size_t line_start_ = 0;  // where the current line begins
  int token_line_ = 1;
  size_t token_column_ = 1;  // in bytes, from 1
};

}  // namespace

const NetrcEntry* Netrc::Find(std::string_view host) const {
  const NetrcEntry* fallback = nullptr;
  for (const auto& e : Entries) {
    if (!e.IsDefault && e.Machine == host) return &e;
    if (e.IsDefault && fallback == nullptr) fallback = &e;
  }
  return fallback;
}

base::Result<Netrc> ParseNetrc(std::string_view text) {
  Netrc netrc;
  Tokenizer tok(text);
  NetrcEntry* current = nullptr;
  bool seen_default = false;
  std::string token;
  for (;;) {
    auto more = tok.Next(token);
    if (!more.ok()) return more.error();
    if (!*more) break;

    if (token == "machine") {
      std::string name;
      auto has = tok.Next(name);
      if (!has.ok()) return has.error();
      if (!*has) return tok.Error("machine without a name");
      current = &netrc.Entries.emplace_back(NetrcEntry{.Machine = name});
    } else if (token == "default") {
      if (seen_default) return tok.Error("more than one default entry");
      seen_default = true;
      current = &netrc.Entries.emplace_back(NetrcEntry{.Machine = "", .IsDefault = true});
    } else if (token == "login" || token == "password" || token == "account") {
      if (current == nullptr) return tok.Error(token + " outside a machine or default entry");
      std::string value;
      auto has = tok.Next(value);
      if (!has.ok()) return has.error();
      if (!*has) return tok.Error(token + " without a value");
      if (token == "login") current->Login = value;
      if (token == "password") current->Password = value;
      if (token == "account") current->Account = value;
    } else if (token == "macdef") {
      tok.SkipMacro();
    } else {
      // A password of several words ends up here, its second word first.
      return tok.ErrorAtColumn(
          "unknown token (expected machine, default, login, password, account or macdef)");
    }
  }
  return netrc;
}

base::Result<std::optional<std::string>> ReadNetrcFile(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return std::optional<std::string>();
    return base::Error::New("stat " + path + ": " + ec.message());
  }
  if (std::filesystem::is_directory(status)) return std::optional<std::string>();
  if (!std::filesystem::is_regular_file(status)) {
    return base::Error::New("the netrc file at " + base::Quote(path) + " is not a regular file");
  }

  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return base::Error::New("open " + path + ": " +
                            (errno != 0 ? std::strerror(errno) : "cannot read the file"));
  }
  // One byte past the bound tells a file that is too large, even one that
  // grew after it was examined.
  std::string text(kMaxNetrcBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return base::Error::New("read " + path + ": cannot read the file");
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxNetrcBytes) {
    return base::Error::New("the netrc file at " + base::Quote(path) + " is larger than 1 MiB");
  }
  return std::optional<std::string>(std::move(text));
}

}  // namespace formats
