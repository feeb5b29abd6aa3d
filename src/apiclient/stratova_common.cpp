/*
 * Fills the shared object references from JSON, so that area decoders can embed them.
 */
#include "apiclient/common_codec.h"

namespace apiclient {

using json_codec::json;
using json_codec::Read;

void Decode(const json& j, IDName& r) {
  Read(j, "IDName", "id", r.ID);
  Read(j, "IDName", "name", r.Name);
}

void Decode(const json& j, IDRef& r) { Read(j, "IDRef", "id", r.ID); }

}  // namespace apiclient
