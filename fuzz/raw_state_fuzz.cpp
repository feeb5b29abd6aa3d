// Stored states as the host hands them over for an upgrade: the JSON form and
// the old flat form ("key=value" lines), at every stored version from 0 to the
// type's schema version, so the flat-state migrations run too. The selector is
// "<type> json <version>" or "<type> flatmap <version>".
//
// Properties: no input crashes or hangs the upgrade; an upgraded state is
// MessagePack of the type's schema.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "framework/codec.h"
#include "framework/provider_definition.h"
#include "framework/server.h"
#include "fuzz_support.h"

namespace {

struct Entry {
  std::string name;
  std::string type_name;
  framework::Type type;
  bool flatmap = false;
  int version = 0;
};

std::vector<Entry> AllEntries() {
  std::vector<Entry> out;
  for (const auto& [name, r] : fuzzsupport::InertProvider()->resources.items()) {
    for (int version = 0; version <= r.schema_version; ++version) {
      for (const bool flatmap : {false, true}) {
        out.push_back({name + (flatmap ? " flatmap " : " json ") + std::to_string(version), name,
                       framework::WithIdAttribute(r.schema).ImpliedType(), flatmap, version});
      }
    }
  }
  return out;
}

std::map<std::string, std::string> FlatLines(std::string_view text) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(0, end);
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos) out[std::string(line.substr(0, eq))] = line.substr(eq + 1);
    text.remove_prefix(end == text.size() ? end : end + 1);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const framework::Server server(fuzzsupport::InertProvider());
  static const fuzzsupport::Table<Entry> table(AllEntries());
  const fuzzsupport::Input in = fuzzsupport::Split(data, size);
  const Entry& e = table.Pick(in.selector);
  framework::UpgradeResourceStateRequest req;
  req.type_name = e.type_name;
  req.version = e.version;
  if (e.flatmap) {
    req.raw_state.flatmap = FlatLines(in.payload);
  } else {
    req.raw_state.json = std::string(in.payload);
  }
  const framework::UpgradeResourceStateResponse out = server.UpgradeResourceState(req);
  if (out.upgraded_state) {
    auto decoded = framework::DecodeMsgpack(*out.upgraded_state, e.type);
    if (!decoded.ok()) fuzzsupport::Fail("an upgraded state does not decode: " + decoded.error().message());
  }
  return 0;
}
