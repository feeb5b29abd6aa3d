/*
 * Collects failures and renders them as one error, with a singular or a counted heading.
 */
#include "base/error_list.h"

#include <string>

namespace base {

void ErrorList::Append(Error err) {
  if (err) errors_.push_back(std::move(err));
}

Error ErrorList::ToError() const {
  if (errors_.empty()) return Error();
  std::string text;
  if (errors_.size() == 1) {
    text = "1 error occurred:\n\t* " + errors_.front().message() + "\n\n";
  } else {
    text = std::to_string(errors_.size()) + " errors occurred:\n\t";
    for (size_t i = 0; i < errors_.size(); ++i) {
      if (i > 0) text += "\n\t";
      text += "* " + errors_[i].message();
    }
    text += "\n\n";
  }
  // The detail is a copy of the list, so later appends don't change an error already returned.
  return Error::WithDetail(std::move(text), *this);
}

}  // namespace base
