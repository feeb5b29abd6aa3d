// The netrc file's text. Properties: no input crashes or hangs the parser; a
// parsed file answers a look-up.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/netrc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto netrc = formats::ParseNetrc(std::string_view(reinterpret_cast<const char*>(data), size));
  if (netrc.ok()) netrc->Find("api.stratova.com");
  return 0;
}
