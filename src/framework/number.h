#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace framework {

// A number as the host carries it: an exact 64-bit integer when whole and in
// range, else a double when that is exact, else its decimal text. Every way of
// making one keeps to these forms, so the integer form holds exactly the whole
// numbers of the 64-bit range.
class Number {
 public:
  enum class Form { kInt, kFloat, kDecimal };

  Number() = default;  // integer 0
  static Number Int(int64_t v);
  // A whole double within the 64-bit range becomes an integer.
  static Number Float(double v);
  // Parses decimal text ("12", "-1.5e3", "123456789012345678901234567890").
  // Text that an integer or a double represents exactly takes that form.
  static base::Result<Number> Parse(std::string_view text);

  Form form() const { return form_; }
  // A whole number within the 64-bit range, which AsInt gives exactly.
  bool IsInt() const { return form_ == Form::kInt; }
  // True for integers and for whole values of the other forms (beyond the
  // 64-bit range).
  bool IsWhole() const;
  // The integer value. Exact only when IsInt: anything else is truncated
  // toward zero and saturates, and NaN is 0, so an integer attribute must
  // have been checked first (the framework refuses others before any
  // operation runs).
  int64_t AsInt() const;
  double AsDouble() const;
  // The decimal text: "12", "1.5", "1e+300", "+Inf", "-Inf".
  std::string ToString() const;
  // The decimal text of the kDecimal form (empty for the other forms).
  const std::string& DecimalText() const { return text_; }

  friend bool operator==(const Number& a, const Number& b);
  friend bool operator!=(const Number& a, const Number& b) { return !(a == b); }
  // Numeric order (decimal texts compare by their double approximation, ties by text).
  static int Compare(const Number& a, const Number& b);

 private:
  Form form_ = Form::kInt;
  int64_t int_ = 0;
  double float_ = 0;
  std::string text_;
};

}  // namespace framework
