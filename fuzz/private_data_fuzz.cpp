// Private data, the plug-in's own JSON that travels through the host: read by
// a refresh, a plan and an apply of every resource type (over a provider whose
// operations do nothing, so no platform is involved). The selector is
// "<type> read", "<type> plan" or "<type> apply".
//
// Property: no input crashes or hangs these calls.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/codec.h"
#include "framework/provider_definition.h"
#include "framework/server.h"
#include "framework/value.h"
#include "fuzz_support.h"

namespace {

enum class Call { kRead, kPlan, kApply };

struct Entry {
  std::string name;
  std::string type_name;
  Call call;
  std::string state;  // MessagePack of an object with only its ID set
};

std::vector<Entry> AllEntries() {
  std::vector<Entry> out;
  for (const auto& [name, r] : fuzzsupport::InertProvider()->resources.items()) {
    const std::string state = framework::EncodeMsgpack(
        framework::Value::Object(framework::WithIdAttribute(r.schema).ImpliedType(),
                                 {{"id", framework::Value::String("x")}}));
    out.push_back({name + " read", name, Call::kRead, state});
    out.push_back({name + " plan", name, Call::kPlan, state});
    out.push_back({name + " apply", name, Call::kApply, state});
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const framework::Server server(fuzzsupport::InertProvider());
  static const fuzzsupport::Table<Entry> table(AllEntries());
  const fuzzsupport::Input in = fuzzsupport::Split(data, size);
  const Entry& e = table.Pick(in.selector);
  const std::string priv(in.payload);
  switch (e.call) {
    case Call::kRead:
      server.ReadResource({e.type_name, e.state, priv});
      break;
    case Call::kPlan:
      server.PlanResourceChange({e.type_name, e.state, e.state, e.state, priv});
      break;
    case Call::kApply:
      server.ApplyResourceChange({e.type_name, e.state, e.state, e.state, priv});
      break;
  }
  return 0;
}
