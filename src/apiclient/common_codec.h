// Internal to apiclient: the decoders of the records in stratova_common.h,
// declared once for every area file whose records embed them. Only apiclient
// .cpp files include this header (it pulls in nlohmann/json.hpp).
#pragma once

#include "apiclient/json_codec.h"
#include "apiclient/stratova_common.h"

namespace apiclient {

void Decode(const json_codec::json& j, IDName& r);
void Decode(const json_codec::json& j, IDRef& r);

}  // namespace apiclient
