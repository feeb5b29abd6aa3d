// The one error vocabulary of the program: an error value with its full text,
// an optional wrapped cause and an optional typed detail (for example the
// platform's error record), so a caller can find the detail anywhere in a
// wrapped chain. Cheap to copy; immutable; safe to share between threads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>

namespace base {

class [[nodiscard]] Error {
 public:
  // No error.
  Error() = default;

  // An error whose text is `message`.
  static Error New(std::string message);
  // An error whose text is `message`, wrapping `cause`. The texts are not joined
  // automatically: the caller writes the full text.
  static Error Wrap(std::string message, Error cause);
  // Shorthand for Wrap(prefix + ": " + cause.message(), cause).
  static Error WrapPrefix(const std::string& prefix, Error cause);
  // An error that carries a typed detail; its text is `message`.
  template <class T>
  static Error WithDetail(std::string message, T detail);

  explicit operator bool() const { return rep_ != nullptr; }
  bool ok() const { return rep_ == nullptr; }

  // The full text; empty when there is no error.
  const std::string& message() const;
  // The wrapped cause, or no error.
  Error cause() const;

  // The first detail of type T found in this error or its causes, or null.
  template <class T>
  const T* As() const;

 private:
  struct Rep;
  std::shared_ptr<const Rep> rep_;
};

struct Error::Rep {
  std::string text;
  Error cause;
  std::shared_ptr<const void> detail;
  std::type_index detail_type = std::type_index(typeid(void));
};

template <class T>
Error Error::WithDetail(std::string message, T detail) {
  auto rep = std::make_shared<Rep>();
  rep->text = std::move(message);
  rep->detail = std::make_shared<const T>(std::move(detail));
  rep->detail_type = std::type_index(typeid(T));
  Error e;
  e.rep_ = std::move(rep);
  return e;
}

template <class T>
const T* Error::As() const {
  for (const Rep* r = rep_.get(); r != nullptr; r = r->cause.rep_.get()) {
    if (r->detail && r->detail_type == std::type_index(typeid(T))) {
      return static_cast<const T*>(r->detail.get());
    }
  }
  return nullptr;
}

// The error of a Result made from no error.
inline constexpr char kResultWithoutError[] = "internal error: a failed result without an error";
Error ResultWithoutError();

// A value or an error, never neither: a result made from no error (an OK
// Error) holds the error kResultWithoutError instead, so a caller that forgot
// to set the error sees a failure, not a missing value.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error)                            // NOLINT: implicit by design
      : error_(error ? std::move(error) : ResultWithoutError()) {}
  bool ok() const { return !error_; }
  const Error& error() const { return error_; }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }

 private:
  std::optional<T> value_;
  Error error_;
};

}  // namespace base
