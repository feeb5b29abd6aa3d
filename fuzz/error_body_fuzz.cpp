// The body of a platform answer outside the 2xx range, turned into the error
// the caller sees, for the statuses the client treats apart. The selector is
// the status code ("404").
//
// Properties: no input crashes or hangs the decoding; the answer is an error,
// either the platform's error record with the answer's status code, or the
// text "encountered an error : <status line>". (A record without a message
// has an empty text, as the platform sent it.)
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "apiclient/api_error.h"
#include "apiclient/http.h"
#include "fuzz_support.h"

namespace {
struct Status {
  std::string name;
  int code;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzzsupport::Table<Status> statuses([] {
    std::vector<Status> out;
    for (const int code : {400, 401, 402, 403, 404, 409, 410, 422, 429, 500, 502, 503}) {
      out.push_back({std::to_string(code), code});
    }
    return out;
  }());
  const fuzzsupport::Input in = fuzzsupport::Split(data, size);
  const int code = statuses.Pick(in.selector).code;
  const std::string status = std::to_string(code) + " " + std::string(apiclient::StatusText(code));
  const base::Error err = apiclient::ErrorFromAnswer(code, status, in.payload);
  if (!err) fuzzsupport::Fail("an error answer became success");
  if (const auto* record = err.As<apiclient::Error>()) {
    if (record->StatusCode != code) fuzzsupport::Fail("the error record lost its status code");
    if (err.message() != record->Message) fuzzsupport::Fail("the error's text is not its message");
  } else if (err.message() != "encountered an error : " + status) {
    fuzzsupport::Fail("an unexpected error text: " + err.message());
  }
  apiclient::IsNotFound(err);
  return 0;
}
