// The netrc file's text. Properties: no input crashes or hangs the parser; a
// parsed file answers a look-up; an error message says where and what kind of
// thing went wrong, never a token's text (a password may be the token): with
// its numbers masked it is one of the parser's fixed forms.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "formats/netrc.h"
#include "fuzz_support.h"

namespace {

// `message` with every run of digits replaced by one '#'.
std::string MaskNumbers(std::string_view message) {
  std::string out;
  for (size_t i = 0; i < message.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(message[i])) == 0) {
      out += message[i];
      continue;
    }
    out += '#';
    while (i + 1 < message.size() && std::isdigit(static_cast<unsigned char>(message[i + 1])) != 0) {
      ++i;
    }
  }
  return out;
}

const std::set<std::string>& ErrorForms() {
  static const std::set<std::string> forms = {
      "line #: unterminated quoted token",
      "line #: machine without a name",
      "line #: more than one default entry",
      "line #: login outside a machine or default entry",
      "line #: password outside a machine or default entry",
      "line #: account outside a machine or default entry",
      "line #: login without a value",
      "line #: password without a value",
      "line #: account without a value",
      "line #, column #: unknown token (expected machine, default, login, password, account or "
      "macdef)",
  };
  return forms;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto netrc = formats::ParseNetrc(std::string_view(reinterpret_cast<const char*>(data), size));
  if (netrc.ok()) {
    netrc->Find("api.stratova.com");
    return 0;
  }
  const std::string& message = netrc.error().message();
  if (ErrorForms().count(MaskNumbers(message)) == 0) {
    fuzzsupport::Fail("an error message of no fixed form: " + message);
  }
  return 0;
}
