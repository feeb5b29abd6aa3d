// Debug dumps of requests and answers as single plain log lines, with every
// secret masked: credential headers, config var values, private keys, webhook
// secrets and authorizations, pre-shared keys and passwords.
#pragma once

#include <string>
#include <string_view>

#include "apiclient/http.h"

namespace apiclient {

// What a masked value is replaced by.
inline constexpr char kRedacted[] = "<redacted>";

// The request as it goes on the wire: request line, Host, headers, body. The
// values of the headers named in `masked` (the configured ones) are masked
// too, whatever their names.
std::string DumpRequest(const Request& request, const Header* masked = nullptr);

// The answer to a request for `url`: status line, headers, body (or a note
// when the body was streamed elsewhere). `url` decides which body members
// are secret.
std::string DumpResponse(const Response& response, std::string_view url);

// `body` with its secrets masked, given the URL it was sent to or came from.
// Config var bodies (".../apps/{app}/config-vars") keep their names and lose
// every value; in any JSON body the members named private_key, secret,
// authorization, pre_shared_key or password (in any letter case, at any
// depth) are masked. A body that is not JSON is kept, except a config var
// body, which is masked whole; so is JSON nested deeper than
// base::kMaxNestingDepth levels.
std::string RedactBody(std::string_view url, std::string_view body);

// Whether the value of header `name` is masked in dumps.
bool IsSecretHeader(std::string_view name);

}  // namespace apiclient
