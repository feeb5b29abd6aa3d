#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/files.h"

namespace platform {
namespace {

// Takes the error number as an argument, so building the message cannot change errno before
// strerror reads it.
base::Error SystemError(std::string_view op, const std::string& path, int err) {
  return base::Error::New(std::string(op) + " " + path + ": " + std::strerror(err));
}

// Splits st_mode into a kind and permission bits: 0100644 becomes kRegular with 0644. The mask
// 07777 also keeps the set-user-ID, set-group-ID and sticky bits.
FileInfo FromStat(const struct stat& st) {
  FileInfo info;
  switch (st.st_mode & S_IFMT) {
    case S_IFREG:
      info.kind = FileKind::kRegular;
      break;
    case S_IFDIR:
      info.kind = FileKind::kDirectory;
      break;
    case S_IFLNK:
      info.kind = FileKind::kSymlink;
      break;
    case S_IFIFO:
      info.kind = FileKind::kFifo;
      break;
    case S_IFCHR:
      info.kind = FileKind::kCharDevice;
      break;
    case S_IFBLK:
      info.kind = FileKind::kBlockDevice;
      break;
    case S_IFSOCK:
      info.kind = FileKind::kSocket;
      break;
    default:
      info.kind = FileKind::kOther;
      break;
  }
  info.permissions = static_cast<uint32_t>(st.st_mode & 07777);
  if (info.kind == FileKind::kRegular) info.size = static_cast<int64_t>(st.st_size);
  info.mtime_seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  // st_rdev identifies a device only for device nodes, so both numbers stay 0 for other kinds.
  if (info.kind == FileKind::kCharDevice || info.kind == FileKind::kBlockDevice) {
    info.device_major = major(st.st_rdev);
    info.device_minor = minor(st.st_rdev);
  }
  return info;
}

// Lets a unique_ptr close the directory stream on every way out of ReadDirectory, the error
// returns included.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

base::Result<FileInfo> Stat(const std::string& path, bool follow) {
  struct stat st {};
  const int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return SystemError(follow ? "stat" : "lstat", path, errno);
  return FromStat(st);
}

base::Result<std::string> ReadLink(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return SystemError("readlink", path, errno);
    // readlink cuts a long target short without an error, so a completely filled buffer may hold
    // only part of it. A 300-byte target first returns 256, equal to the size; the buffer doubles
    // to 512 and the second call returns 300, which is known to be whole.
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

base::Result<std::vector<DirectoryEntry>> ReadDirectory(const std::string& path) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return SystemError("open", path, errno);
  // Borrowed from the stream, which closes it; it must not be closed separately.
  const int dfd = ::dirfd(dir.get());
  std::vector<DirectoryEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on a failure, and only errno tells them apart, so
    // it has to be zero before each call.
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return SystemError("readdirent", path, errno);
      break;
    }
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Looks the name up relative to the open directory, so the result belongs to the directory
    // being listed even if `path` is renamed meanwhile.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return SystemError("lstat", path + "/" + std::string(name), errno);
    }
    entries.push_back({std::string(name), FromStat(st)});
  }
  // readdir promises no order. Comparing strings ignores the locale, so "B" sorts before "a".
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return entries;
}

// An error from closing is lost here; a writer that needs to know calls Close first.
File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

// Clearing the source's descriptor leaves exactly one object to close it.
File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  // Without this test, assigning a file to itself would close its descriptor and then forget it.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

base::Result<File> File::OpenForReading(const std::string& path, bool follow) {
  // Not blocking on a FIFO that took the file's place; reads of a regular
  // file ignore the flag.
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return SystemError("open", path, errno);
  // Takes ownership before the checks, so that both error returns below close the descriptor.
  File file(fd, path);
  struct stat st {};
  // Examines the opened descriptor, not the path again, so the kind checked is that of the object
  // that will be read.
  if (::fstat(fd, &st) != 0) return SystemError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) {
    return base::Error::New("open " + path + ": not a regular file");
  }
  return file;
}

base::Result<File> File::CreateNew(const std::string& path) {
  // The mode 0600 concerns later opens; this descriptor itself can only write. O_EXCL makes the
  // existence check and the creation one step.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return SystemError("open", path, errno);
  return File(fd, path);
}

base::Result<File> File::CreateTemporary(const std::string& directory, std::string_view prefix,
                                         std::string_view suffix) {
  std::string pattern = directory;
  if (!pattern.empty() && pattern.back() != '/') pattern += '/';
  pattern += prefix;
  pattern += "XXXXXX";
  pattern += suffix;
  // mkostemps overwrites the six X's in place, so it needs a writable, null-terminated copy. It
  // finds them by the suffix length: "/tmp/a-XXXXXX.zip" is passed with 4.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const int fd = ::mkostemps(buf.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return SystemError("open", pattern, errno);
  return File(fd, std::string(buf.data()));
}

base::Result<size_t> File::Read(char* buf, size_t n) {
  for (;;) {
    const ssize_t k = ::read(fd_, buf, n);
    if (k >= 0) return static_cast<size_t>(k);
    if (errno != EINTR) return SystemError("read", path_, errno);
  }
}

base::Result<size_t> File::ReadAt(char* buf, size_t n, int64_t offset) const {
  for (;;) {
    const ssize_t k = ::pread(fd_, buf, n, static_cast<off_t>(offset));
    if (k >= 0) return static_cast<size_t>(k);
    if (errno != EINTR) return SystemError("read", path_, errno);
  }
}

// write may take fewer bytes than asked, so the loop moves on by the count taken. After an error,
// part of the data may already be in the file.
base::Error File::Write(const char* data, size_t n) {
  while (n > 0) {
    const ssize_t k = ::write(fd_, data, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      return SystemError("write", path_, errno);
    }
    data += k;
    n -= static_cast<size_t>(k);
  }
  return {};
}

base::Result<FileInfo> File::Info() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return SystemError("stat", path_, errno);
  return FromStat(st);
}

base::Error File::Close() {
  if (fd_ < 0) return {};
  const int fd = fd_;
  // Cleared before closing, so that even after a failed close the destructor does not close the
  // number again, when another thread may have been given it.
  fd_ = -1;
  if (::close(fd) != 0) return SystemError("close", path_, errno);
  return {};
}

base::Error RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return SystemError("remove", path, errno);
  return {};
}

base::Error RenameNoReplace(const std::string& from, const std::string& to) {
  auto failed = [&](int err) {
    return base::Error::New("rename " + from + " " + to + ": " + std::strerror(err));
  };
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // Only a kernel or file system without the flag falls through.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return failed(errno);
#endif
  // A new hard link is never made over an existing name; the old name goes
  // once the new one is there.
  if (::link(from.c_str(), to.c_str()) != 0) return failed(errno);
  if (::unlink(from.c_str()) != 0) {
    const int err = errno;
    ::unlink(to.c_str());
    return failed(err);
  }
  return {};
}

std::string TemporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

base::Result<std::string> WorkingDirectory() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr)
    return base::Error::New(std::string("getwd: ") + std::strerror(errno));
  return std::string(buf);
}

}  // namespace platform
