// Composite IDs ("<first>:<second>") as an import hands them over. Properties:
// no input crashes the parser; what it splits joins back to the same text;
// any first part without a colon survives a round trip.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "stratova/helper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view id(reinterpret_cast<const char*>(data), size);
  auto parts = stratova::parseCompositeID(id);
  if (parts.ok()) {
    if (stratova::buildCompositeID(parts->first, parts->second) != id) {
      fuzzsupport::Fail("split and joined back differs");
    }
  } else if (id.find(':') != std::string_view::npos) {
    fuzzsupport::Fail("refused an ID with a colon: " + parts.error().message());
  }
  const size_t colon = id.find(':');
  const std::string_view first = id.substr(0, colon == std::string_view::npos ? id.size() : colon);
  auto again = stratova::parseCompositeID(stratova::buildCompositeID(first, id));
  if (!again.ok() || again->first != first || again->second != id) {
    fuzzsupport::Fail("a built ID does not parse into its parts");
  }
  return 0;
}
