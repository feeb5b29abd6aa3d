// The platform's error answer (any status outside 200 to 299) as callers
// find it inside a wrapped base::Error:
//
//   if (const auto* e = err.As<apiclient::Error>(); e && e->StatusCode == 422) ...
//   if (apiclient::IsNotFound(err)) ...  // the platform says the object is gone
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace apiclient {

struct Error {
  std::string Message{};  // "message" of the error body; the error's text
  std::string ID{};       // "id": a machine-readable code such as "not_found"
  std::string URL{};      // "url": a documentation link
  int StatusCode = 0;   // the HTTP status code
};

// The error for an answer outside the 2xx range. A JSON object body gives an
// error carrying an Error detail, its text the "message" (member names are
// matched without regard to case; other members are ignored). Any other body
// gives the plain text "encountered an error : " followed by `status`, the
// status line text such as "503 Service Unavailable".
base::Error ErrorFromAnswer(int status_code, std::string_view status, std::string_view body);

// Whether the platform's error anywhere in the chain of `err` has the ID
// "not_found": the platform's word that the object does not exist. False for
// every other failure (a transport error, another ID, no error).
bool IsNotFound(const base::Error& err);

}  // namespace apiclient
