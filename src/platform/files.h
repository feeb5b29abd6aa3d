// The file-system facilities that code delivery needs beyond the standard
// library: metadata of an object itself (a symbolic link is not followed),
// sorted directory listings, files opened without following links, new
// files created exclusively (temporary archives, downloads) and renamed
// without replacing what is there. Errors read
// "<operation> <path>: <system's text>", as "open /src/a: No such file or
// directory". All functions are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform {

enum class FileKind {
  kRegular,
  kDirectory,
  kSymlink,
  kFifo,
  kCharDevice,
  kBlockDevice,
  kSocket,
  kOther
};

struct FileInfo {
  FileKind kind = FileKind::kOther;
  uint32_t permissions = 0;   // the permission bits (07777)
  int64_t size = 0;           // regular files: the byte count; else 0
  int64_t mtime_seconds = 0;  // modification time, whole seconds since the epoch
  uint32_t device_major = 0;  // character and block devices
  uint32_t device_minor = 0;
};

// The metadata of the object at `path`; `follow`: of what a symbolic link
// points to rather than the link.
base::Result<FileInfo> Stat(const std::string& path, bool follow);

// The target text of the symbolic link at `path`.
base::Result<std::string> ReadLink(const std::string& path);

struct DirectoryEntry {
  std::string name;
  FileInfo info;  // of the entry itself (links not followed)
};

// The entries of a directory, without "." and "..", in ascending byte order of
// their names.
base::Result<std::vector<DirectoryEntry>> ReadDirectory(const std::string& path);

// An open file; closed when destroyed. Move-only.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens a regular file for reading; any other kind of object is refused,
  // and so is a symbolic link at `path` unless `follow`.
  static base::Result<File> OpenForReading(const std::string& path, bool follow = true);
  // Creates a new file at `path`, readable and writable by the owner only; an
  // existing object at `path` (a link included) is an error.
  static base::Result<File> CreateNew(const std::string& path);
  // Creates a new file in `directory` named `prefix`, a random part and
  // `suffix`, readable and writable by the owner only.
  static base::Result<File> CreateTemporary(const std::string& directory, std::string_view prefix,
                                            std::string_view suffix);

  const std::string& path() const { return path_; }
  bool is_open() const { return fd_ >= 0; }
  // Up to `n` bytes; 0 at the end.
  base::Result<size_t> Read(char* buf, size_t n);
  // Up to `n` bytes from `offset`, leaving the file position alone (so
  // several readers may share the file); 0 at the end.
  base::Result<size_t> ReadAt(char* buf, size_t n, int64_t offset) const;
  // All of `n` bytes.
  base::Error Write(const char* data, size_t n);
  // The metadata of the open file.
  base::Result<FileInfo> Info() const;
  // Closes the file, reporting what closing it reported.
  base::Error Close();

 private:
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// Removes the file (not a directory) at `path`.
base::Error RemoveFile(const std::string& path);

// Gives the file at `from` the name `to` on the same file system in one step,
// so that no one sees a file at `to` before it is complete. An existing object
// at `to` (a link included) is never replaced: that is an error, and both
// names stay as they were. Errors read "rename <from> <to>: <system's text>".
base::Error RenameNoReplace(const std::string& from, const std::string& to);

// The directory for temporary files. POSIX: TMPDIR when set, else /tmp.
// Windows: TMP when set, else TEMP, else the system's (GetTempPathW).
std::string TemporaryDirectory();

// The current working directory.
base::Result<std::string> WorkingDirectory();

}  // namespace platform
