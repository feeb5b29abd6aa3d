#include "base/error.h"

namespace base {

Error Error::New(std::string message) {
  Error e;
  auto rep = std::make_shared<Rep>();
  rep->text = std::move(message);
  e.rep_ = std::move(rep);
  return e;
}

Error Error::Wrap(std::string message, Error cause) {
  Error e;
  auto rep = std::make_shared<Rep>();
  rep->text = std::move(message);
  rep->cause = std::move(cause);
  e.rep_ = std::move(rep);
  return e;
}

Error Error::WrapPrefix(const std::string& prefix, Error cause) {
  // Copies the cause's text before the cause is moved into Wrap.
  std::string text = prefix + ": " + cause.message();
  return Wrap(std::move(text), std::move(cause));
}

const std::string& Error::message() const {
  // Static, so the returned reference outlives the call.
  static const std::string empty;
  return rep_ ? rep_->text : empty;
}

Error Error::cause() const { return rep_ ? rep_->cause : Error(); }

Error ResultWithoutError() { return Error::New(kResultWithoutError); }

}  // namespace base
