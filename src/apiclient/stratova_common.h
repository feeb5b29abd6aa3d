// Records that the answers of several areas embed: a reference to another
// platform object by ID (and name). Decoded by the area files through
// common_codec.h.
#pragma once

#include <string>

namespace apiclient {

struct IDName {
  std::string ID{};
  std::string Name{};
};

struct IDRef {
  std::string ID{};
};

}  // namespace apiclient
