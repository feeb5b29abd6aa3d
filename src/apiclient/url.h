// URL pieces the client needs: parsing an absolute or relative URL far enough
// to find its scheme and host, and escaping identifiers so that each stays
// inside one path segment. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace apiclient {

struct URL {
  std::string Scheme{};    // lower-cased; empty for a relative URL
  std::string User{};      // the user information before "@", as written
  std::string Host{};      // host and port as written ("api.example.com:8443")
  std::string Path{};      // as written, still escaped
  std::string RawQuery{};  // without "?"
  std::string Fragment{};  // without "#"
};

// `text` with the password of its user information replaced by "xxxxx"
// ("https://user:xxxxx@api.example/apps"), for every log line and error text
// that shows the API's URL. Works on any text, whether it parses or not; a
// URL without a password comes back unchanged.
std::string RedactURL(std::string_view text);

// `text` with every part of a URL that may carry a credential replaced by
// "xxxxx", for the URLs the plug-in is given to pass on or fetch (a drain's
// destination, a slug's download): the whole user information
// ("syslog+tls://xxxxx@logs.example"), the value of every query parameter
// ("?token=xxxxx&sig=xxxxx", a parameter without "=" whole) and the fragment.
// A password holding an unescaped "?" or "#" is masked too, up to the last
// "@" before the path. Scheme, host, port, path and parameter names stay.
// Works on any text, whether it parses or not.
std::string RedactURLSecrets(std::string_view text);

// Parses `text`. Fails with "parse %q: ..." naming the URL (masked by
// `redact`) and the fault (a control character, a missing scheme, an invalid
// port, a bad IPv6 host).
base::Result<URL> ParseURL(std::string_view text,
                           std::string (*redact)(std::string_view) = RedactURL);

// Escapes `segment` so that it is one path segment: everything but letters,
// digits and "-._~$&+:=@" is percent-escaped, so "/", "?", "#" and "%" cannot
// end the segment or start a query or fragment. The segments "." and ".." are
// escaped whole so that no server or proxy reads them as a path step.
std::string PathEscape(std::string_view segment);

// Form encoding of name/value pairs, sorted by name: "a=1&b=x+y".
std::string EncodeQuery(std::vector<std::pair<std::string, std::string>> values);

}  // namespace apiclient
