// The host's values (DynamicValue): MessagePack and JSON decoded against the
// schema of every resource and data-source type the provider serves. The
// selector is the type's name ("stratova_app", "data.stratova_space"), with
// " json" for the JSON form.
//
// Properties: no input crashes or hangs the decoders; the validating skip
// (CheckMsgpack) gives exactly DecodeMsgpack's verdict; a decoded value
// encodes to bytes that decode to the same value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/codec.h"
#include "framework/provider_definition.h"
#include "fuzz_support.h"

namespace {

struct Entry {
  std::string name;
  framework::Type type;
  bool json = false;
};

std::vector<Entry> AllEntries() {
  std::vector<Entry> out;
  const auto provider = fuzzsupport::RealProvider();
  // Resources and data sources are served with their "id" attribute.
  const auto add = [&out](const std::string& name, const framework::Type& type) {
    out.push_back({name, type, false});
    out.push_back({name + " json", type, true});
  };
  add("provider", provider->schema.ImpliedType());
  for (const auto& [name, r] : provider->resources.items()) {
    add(name, framework::WithIdAttribute(r.schema).ImpliedType());
  }
  for (const auto& [name, d] : provider->data_sources.items()) {
    add("data." + name, framework::WithIdAttribute(d.schema).ImpliedType());
  }
  return out;
}

void CheckJson(const Entry& e, std::string_view payload) {
  auto value = framework::DecodeJsonState(payload, e.type);
  if (!value.ok()) return;
  const std::string text = framework::EncodeJson(*value);
  auto again = framework::DecodeJsonState(text, e.type);
  if (!again.ok()) fuzzsupport::Fail("the JSON of a decoded state does not decode: " + again.error().message());
  if (*again != *value) fuzzsupport::Fail("the JSON of a decoded state decodes to another value");
}

void CheckMsgpack(const Entry& e, std::string_view payload) {
  auto value = framework::DecodeMsgpack(payload, e.type);
  const base::Error verdict = framework::CheckMsgpack(payload, e.type);
  if (value.ok() != verdict.ok()) fuzzsupport::Fail("CheckMsgpack and DecodeMsgpack disagree");
  if (!value.ok()) {
    if (verdict.message() != value.error().message()) {
      fuzzsupport::Fail("CheckMsgpack says \"" + verdict.message() + "\", DecodeMsgpack \"" +
                        value.error().message() + "\"");
    }
    return;
  }
  const std::string bytes = framework::EncodeMsgpack(*value);
  auto again = framework::DecodeMsgpack(bytes, e.type);
  if (!again.ok()) fuzzsupport::Fail("an encoded value does not decode: " + again.error().message());
  if (*again != *value) fuzzsupport::Fail("an encoded value decodes to another value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzzsupport::Table<Entry> table(AllEntries());
  const fuzzsupport::Input in = fuzzsupport::Split(data, size);
  const Entry& e = table.Pick(in.selector);
  if (e.json) {
    CheckJson(e, in.payload);
  } else {
    CheckMsgpack(e, in.payload);
  }
  return 0;
}
