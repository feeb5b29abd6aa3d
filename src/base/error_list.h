// Several independent failures gathered into one error, in the order they were
// collected. Its text is the one users meet for a failed multi-step read:
//   "1 error occurred:\n\t* first\n\n"
//   "2 errors occurred:\n\t* first\n\t* second\n\n"
// Not thread-safe: one operation fills one list.
#pragma once

#include <cstddef>
#include <vector>

#include "base/error.h"

namespace base {

class ErrorList {
 public:
  // Adds `err` at the end; an empty error (no failure) is ignored.
  void Append(Error err);

  bool Empty() const { return errors_.empty(); }
  size_t Size() const { return errors_.size(); }
  const std::vector<Error>& Errors() const { return errors_; }

  // No error when the list is empty; otherwise one error whose text lists every
  // entry. The error carries the list as its detail (`As<ErrorList>()`), so a
  // caller can still reach each entry and the details inside it.
  Error ToError() const;

 private:
  std::vector<Error> errors_;
};

}  // namespace base
