// The source archive of a directory: a tar stream compressed with gzip, made,
// compressed and hashed in one streaming pass.
//
// Layout: the directory's base name first, then its objects depth-first with
// the entries of each directory in ascending byte order of their names; entry
// names are the base name, a slash and the path below the directory, with
// forward slashes and no trailing slash on directories. Each header carries
// the object's type, permission bits, size and modification time in whole
// seconds (no owner); symbolic links are stored as links (never followed),
// FIFOs and devices as headers only, sockets are left out. Names or sizes that
// the ustar header cannot hold go into a pax extended header.
//
// Compression: the tar stream is cut into chunks of a fixed size, each
// compressed on its own into one gzip member, in parallel on every CPU the
// process may use; the members are concatenated in order, which standard gzip
// readers read as one stream. The walk only lists the directory and plans the
// chunks; the threads that compress a chunk also read the files' content it
// holds, so reading is spread over the CPUs too. A regular file is read at
// that point, up to the size the walk listed (a file that has grown since is
// cut there, one that shrank is padded with zeros), opened once for each
// chunk its content spans. The output depends only on the directory's content
// and metadata, never on the thread count or timing: archiving an unchanged
// directory gives identical bytes. Of several failures (a file that cannot be
// read, a directory that cannot be listed, the sink's error) the one met first
// in the archive's order is reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace formats {

// Receives the archive's bytes in order.
class ArchiveSink {
 public:
  virtual ~ArchiveSink() = default;
  virtual base::Error Write(const char* data, size_t n) = 0;
};

struct ArchiveOptions {
  unsigned threads = 0;                 // compressing threads; 0: one per usable CPU
  int level = 1;                        // libdeflate compression level
  size_t chunk_size = size_t{1} << 20;  // bytes of tar stream per gzip member
};

struct ArchiveResult {
  std::string checksum;  // "SHA256:<hex>" of the compressed bytes
  int64_t size = 0;      // compressed bytes
};

// Archives `directory` into `sink` (null: the bytes are only hashed). Fails
// with the cause (an unreadable file, a directory that cannot be listed, the
// sink's error).
base::Result<ArchiveResult> archiveDirectory(const std::string& directory, ArchiveSink* sink,
                                             const ArchiveOptions& options = {});

}  // namespace formats
