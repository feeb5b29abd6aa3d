#include "base/bounded_json.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

namespace base {
namespace {

using nlohmann::json;

// nlohmann's own document builder, with a depth count in front of it: the
// parser stops at the first container past the bound.
class BoundedSax {
 public:
  explicit BoundedSax(json& root) : dom_(root, /*allow_exceptions=*/false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& text) {
    return dom_.number_float(v, text);
  }
  bool string(json::string_t& v) { return dom_.string(v); }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  bool key(json::string_t& v) { return dom_.key(v); }
  bool start_object(std::size_t n) { return Enter() && dom_.start_object(n); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return Enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    error_id_ = e.id;
    error_position_ = position;
    return false;
  }

  bool too_deep() const { return too_deep_; }
  const std::string& error() const { return error_; }
  int error_id() const { return error_id_; }
  // The number of bytes read when the error came, the offending one included.
  std::size_t error_position() const { return error_position_; }

 private:
  bool Enter() {
    if (++depth_ > kMaxNestingDepth) too_deep_ = true;
    return !too_deep_;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  int depth_ = 0;
  bool too_deep_ = false;
  std::string error_;
  int error_id_ = 0;
  std::size_t error_position_ = 0;
};

// The parser's line and column (from 1) of the byte before `position`: a line
// feed read last starts a line at column 0, as the parser counts.
std::string LineAndColumn(std::string_view text, std::size_t position) {
  const std::string_view read = text.substr(0, std::min(position, text.size()));
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (read[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("line {}, column {}", line, read.size() - line_start);
}

// The parser's message of a syntax error, cut before the text it quotes.
// Everything a syntax error's message (101) holds before "; last read: '" is
// the parser's own words and numbers: where it was, what it was parsing and
// the lexer's description of the token (an invalid literal, a string
// without its closing quote); then come the token's text and what the parser
// expected instead. A syntax error without a lexer's complaint names token
// kinds only. A number beyond the double's range (406) is quoted whole, so it
// is told by its position alone.
std::string WithoutText(const BoundedSax& sax, std::string_view text) {
  constexpr int kSyntaxError = 101;
  constexpr int kNumberOverflow = 406;
  if (sax.error_id() == kSyntaxError) {
    const std::string& message = sax.error();
    return message.substr(0, message.find("; last read: '"));
  }
  if (sax.error_id() == kNumberOverflow) {
    return "number overflow at " + LineAndColumn(text, sax.error_position());
  }
  return "not valid JSON at " + LineAndColumn(text, sax.error_position());
}

}  // namespace

Result<json> ParseBoundedJSON(std::string_view text, std::string_view what,
                              SyntaxErrorText errors) {
  json root;
  BoundedSax sax(root);
  bool ok = false;
  try {
    ok = json::sax_parse(text.begin(), text.end(), &sax);
  } catch (const std::exception& e) {
    // The builder throws only for sizes beyond any real input.
    return Error::New(fmt::format("{}: {}", what, e.what()));
  }
  if (sax.too_deep()) {
    return Error::New(
        fmt::format("{}: value nested deeper than {} levels", what, kMaxNestingDepth));
  }
  if (!ok) {
    return Error::New(fmt::format(
        "{}: {}", what, errors == SyntaxErrorText::kParsers ? sax.error() : WithoutText(sax, text)));
  }
  return root;
}

}  // namespace base
