// Text conversions and error texts shared by the Windows files of this folder:
// the program holds text as UTF-8, Windows' wide-character functions take and
// give UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// UTF-8 to UTF-16; invalid bytes become U+FFFD.
std::wstring Widen(std::string_view utf8);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Narrow(std::wstring_view utf16);
// The system's text for an error code of GetLastError or WSAGetLastError,
// without its trailing line end and full stop ("The system cannot find the
// file specified").
std::string SystemErrorText(unsigned long code);

}  // namespace platform
