// Seeds for the fuzz targets (fuzz/), taken from the messages the end-to-end
// suite really exchanges. With QV_FUZZ_CAPTURE set to a directory, the host
// harness writes every value, private data and import ID it sends, and the
// fake HTTP server every answer body, as files "<dir>/<kind>/<hash>" holding
// "<selector>\n<payload>"; fuzz/make-seeds turns them into the corpora. Unset
// (as in every normal run) it does nothing.
#pragma once

#include <string_view>

namespace fake {

void CaptureForFuzzing(std::string_view kind, std::string_view selector, std::string_view payload);

}  // namespace fake
