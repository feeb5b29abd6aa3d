// The netrc file format: "machine", "login", "password", "account" and an
// optional "default" entry, tokens separated by white space (double quotes
// around a token that holds blanks, with \" and \\ inside), "#" comments to
// the end of the line, and "macdef" macro definitions, which are skipped up
// to the next empty line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace formats {

struct NetrcEntry {
  std::string Machine;  // empty for the default entry
  bool IsDefault = false;
  std::string Login{};
  std::string Password{};
  std::string Account{};
};

struct Netrc {
  std::vector<NetrcEntry> Entries;  // in file order

  // The first machine entry whose name equals `host` exactly, else the
  // default entry, else null.
  const NetrcEntry* Find(std::string_view host) const;
};

// Parses a netrc file's text. Errors name the line (and for a token that is
// out of place its column), never a token's text, which may be a secret:
// "line 3: login without a value", "line 1, column 25: unknown token
// (expected machine, ...)".
base::Result<Netrc> ParseNetrc(std::string_view text);

// The largest netrc file read; real ones hold a few lines.
inline constexpr size_t kMaxNetrcBytes = size_t{1} << 20;

// The text of the netrc file at `path`, or nullopt when nothing is there or
// the path is a directory (then no credentials come from netrc). Only a
// regular file is read, so a FIFO or a device such as /dev/zero cannot hang
// configure or fill memory: anything else, a file larger than kMaxNetrcBytes
// and a path that cannot be examined or read are errors naming the path.
base::Result<std::optional<std::string>> ReadNetrcFile(const std::string& path);

}  // namespace formats
