#include "framework/number.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

namespace framework {

namespace {

constexpr double kTwo63 = 9223372036854775808.0;  // 2^63, exactly representable

bool InInt64Range(double v) { return v >= -kTwo63 && v < kTwo63; }

std::string ShortestDouble(double v) {
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (std::isnan(v)) return "NaN";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// A decimal number as sign, significant digits (no leading or trailing zeros)
// and power of ten: value = digits * 10^exponent.
struct Decimal {
  bool negative = false;
  std::string digits;
  int64_t exponent = 0;
  bool operator==(const Decimal&) const = default;
};

std::optional<Decimal> NormalizeDecimal(std::string_view t) {
  Decimal d;
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
    d.negative = t.front() == '-';
    t.remove_prefix(1);
  }
  int64_t exp = 0;
  size_t e = t.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::string_view et = t.substr(e + 1);
    if (!et.empty() && et.front() == '+') et.remove_prefix(1);
    auto res = std::from_chars(et.data(), et.data() + et.size(), exp);
    if (res.ec != std::errc() || res.ptr != et.data() + et.size()) return std::nullopt;
    t = t.substr(0, e);
  }
  size_t dot = t.find('.');
  std::string digits(t.substr(0, dot));
  if (dot != std::string_view::npos) {
    std::string_view frac = t.substr(dot + 1);
    digits += frac;
    exp -= static_cast<int64_t>(frac.size());
  }
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return Decimal{};  // zero
  digits.erase(0, first);
  size_t last = digits.find_last_not_of('0');
  exp += static_cast<int64_t>(digits.size() - 1 - last);
  digits.erase(last + 1);
  d.digits = std::move(digits);
  d.exponent = exp;
  return d;
}

// The 64-bit integer that the decimal text `t` denotes exactly, if it is one:
// "12.0" and "1.2e1" are 12, "12.5", "1.00000000000000000001" and "1e19" are
// none. From the digits themselves, which a double would round
// ("9007199254740993.0").
std::optional<int64_t> ExactInt64(std::string_view t) {
  auto d = NormalizeDecimal(t);
  if (!d) return std::nullopt;
  if (d->digits.empty()) return 0;
  // 2^63 has 19 digits: a larger power of ten is out of range whatever the digits.
  if (d->exponent < 0 || d->exponent > 19) return std::nullopt;
  const std::string digits = (d->negative ? "-" : "") + d->digits +
                             std::string(static_cast<size_t>(d->exponent), '0');
  int64_t v = 0;
  auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// Whether the decimal text `t` is exactly the double `d`. Every finite double
// has a finite decimal expansion of at most 767 significant digits, which
// glibc's printf writes exactly.
bool ExactlyEqual(std::string_view t, double d) {
  auto a = NormalizeDecimal(t);
  if (!a) return false;
  std::vector<char> buf(1100);
  int n = std::snprintf(buf.data(), buf.size(), "%.800e", d);
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return false;
  auto b = NormalizeDecimal(std::string_view(buf.data(), static_cast<size_t>(n)));
  return b && *a == *b;
}

}  // namespace

Number Number::Int(int64_t v) {
  Number n;
  n.form_ = Form::kInt;
  n.int_ = v;
  return n;
}

Number Number::Float(double v) {
  if (std::isfinite(v) && std::trunc(v) == v && InInt64Range(v)) {
    return Int(static_cast<int64_t>(v));
  }
  Number n;
  n.form_ = Form::kFloat;
  // No negative zero, and one NaN: equal values have one hash.
  n.float_ = std::isnan(v) ? std::numeric_limits<double>::quiet_NaN() : v == 0 ? 0.0 : v;
  return n;
}

base::Result<Number> Number::Parse(std::string_view text) {
  std::string_view t = text;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return base::Error::New("a number is required");
  {
    int64_t v = 0;
    auto res = std::from_chars(t.data(), t.data() + t.size(), v);
    if (res.ec == std::errc() && res.ptr == t.data() + t.size()) return Int(v);
  }
  if (t == "Inf" || t == "inf" || t == "Infinity")
    return Float(std::numeric_limits<double>::infinity());
  if (t == "-Inf" || t == "-inf" || t == "-Infinity") {
    return Float(-std::numeric_limits<double>::infinity());
  }
  double d = 0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), d);
  if (res.ec == std::errc::result_out_of_range) {
    // Beyond the double's range: keep the exact digits.
  } else if (res.ec != std::errc() || res.ptr != t.data() + t.size()) {
    return base::Error::New("a number is required");
  } else if (!std::isfinite(d)) {
    return Float(d);  // "nan", "INF": no digits to keep
  }
  if (t.find_first_of(".eE") != std::string_view::npos) {
    // Not an int64 literal, yet maybe a whole number in range ("1e3", "12.0"):
    // an integer, so that every such number takes the integer form.
    if (auto exact = ExactInt64(t)) return Int(*exact);
  }
  if (res.ec == std::errc() && std::isfinite(d) && ExactlyEqual(t, d)) return Float(d);
  Number n;
  n.form_ = Form::kDecimal;
  n.text_ = std::string(t);
  return n;
}

bool Number::IsWhole() const {
  switch (form_) {
    case Form::kInt:
      return true;
    case Form::kFloat:
      return std::isfinite(float_) && std::trunc(float_) == float_;
    case Form::kDecimal: {
      // No fraction left once the trailing zeros are gone: "1e400" is whole.
      auto d = NormalizeDecimal(text_);
      return d && d->exponent >= 0;
    }
  }
  return false;
}

int64_t Number::AsInt() const {
  if (form_ == Form::kInt) return int_;
  double d = std::trunc(AsDouble());
  if (std::isnan(d)) return 0;
  if (d >= kTwo63) return std::numeric_limits<int64_t>::max();
  if (d < -kTwo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

double Number::AsDouble() const {
  switch (form_) {
    case Form::kInt:
      return static_cast<double>(int_);
    case Form::kFloat:
      return float_;
    case Form::kDecimal:
      return std::strtod(text_.c_str(), nullptr);
  }
  return 0;
}

std::string Number::ToString() const {
  switch (form_) {
    case Form::kInt:
      return std::to_string(int_);
    case Form::kFloat:
      return ShortestDouble(float_);
    case Form::kDecimal:
      return text_;
  }
  return "0";
}

bool operator==(const Number& a, const Number& b) {
  if (a.form_ == Number::Form::kInt || b.form_ == Number::Form::kInt) {
    return a.form_ == b.form_ && a.int_ == b.int_;
  }
  if (a.form_ == Number::Form::kDecimal && b.form_ == Number::Form::kDecimal &&
      a.text_ == b.text_) {
    return true;
  }
  const double x = a.AsDouble(), y = b.AsDouble();
  // Equality of values is structural: a NaN that came back from the host is
  // the NaN that went out.
  return x == y || (std::isnan(x) && std::isnan(y));
}

int Number::Compare(const Number& a, const Number& b) {
  if (a.form_ == Form::kInt && b.form_ == Form::kInt) {
    return a.int_ < b.int_ ? -1 : a.int_ > b.int_ ? 1 : 0;
  }
  if (a == b) return 0;
  double x = a.AsDouble(), y = b.AsDouble();
  if (x < y) return -1;
  if (x > y) return 1;
  // Equal approximations of different numbers: order by form, then by text.
  if (a.form_ != b.form_) return a.form_ < b.form_ ? -1 : 1;
  int c = a.ToString().compare(b.ToString());
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace framework
