// The provider's `headers` setting (a JSON object of header strings) as the
// configure step reads it. Properties: no input crashes or hangs it; no
// header it accepts can smuggle in another (no control character in a name, no
// CR, LF or NUL in a value), and none decides how the request travels. (A name
// that is no HTTP token passes here and is refused by the transport when sent.)
#include <cstddef>
#include <cstdint>
#include <string>

#include "apiclient/http.h"
#include "fuzz_support.h"
#include "stratova/config.h"
#include "support/fake_dependencies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::Quiet();
  static testsupport::FakeDependencies* deps = new testsupport::FakeDependencies();
  stratova::Config config(deps->get());
  stratova::ProviderSettings settings;
  settings.Headers.assign(reinterpret_cast<const char*>(data), size);
  settings.URL = "https://api.stratova.com";
  if (config.applySchema(settings)) return 0;
  for (const auto& [name, values] : *config.Headers) {
    for (const unsigned char c : name) {
      if (c < 0x20 || c == 0x7f) fuzzsupport::Fail("accepted a control character in " + name);
    }
    for (const std::string& value : values) {
      if (!apiclient::ValidHeaderValue(value)) fuzzsupport::Fail("accepted a value of " + name);
    }
    for (const char* forbidden : {"Host", "Content-Length", "Transfer-Encoding", "Connection"}) {
      if (name == forbidden) fuzzsupport::Fail("accepted the header " + name);
    }
  }
  config.String();
  return 0;
}
