// The dyno size as the platform writes it, used as the state function of a
// formation's `size` so that a size written in any case compares equal to
// the platform's spelling.
#pragma once

#include <string>

#include "framework/value.h"

namespace stratova {

// "standard-1x" gives "Standard-1X": in the first "-"-separated segment the
// first letter of every word is upper-cased (the other letters stay), every
// later segment is upper-cased whole. A null value, or one that is not a
// string, gives "".
std::string formatSize(const framework::Value& value);

}  // namespace stratova
