#include "base/bounded_json.h"

#include <fmt/format.h>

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
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  bool too_deep() const { return too_deep_; }
  const std::string& error() const { return error_; }

 private:
  bool Enter() {
    if (++depth_ > kMaxNestingDepth) too_deep_ = true;
    return !too_deep_;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  int depth_ = 0;
  bool too_deep_ = false;
  std::string error_;
};

}  // namespace

Result<json> ParseBoundedJSON(std::string_view text, std::string_view what) {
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
  if (!ok) return Error::New(fmt::format("{}: {}", what, sax.error()));
  return root;
}

}  // namespace base
