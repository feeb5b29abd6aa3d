#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After <windows.h>, which they need.
#include <sddl.h>
#include <winioctl.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/wide_text.h"

namespace platform {
namespace {

base::Error SystemError(std::string_view op, const std::string& path, DWORD code) {
  return base::Error::New(std::string(op) + " " + path + ": " + SystemErrorText(code));
}

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Windows counts 100 ns intervals from 1601; the program, seconds from 1970.
int64_t UnixSeconds(FILETIME t) {
  const uint64_t ticks = (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
  return static_cast<int64_t>(ticks / 10000000) - 11644473600LL;
}

// What the permission bits say of a Windows file: Windows has no owner, group
// and other classes, only the read-only attribute. Everyone may read, and
// write unless the file is read-only; directories may be searched. (Go's os
// package reports the same.)
uint32_t Permissions(DWORD attributes, FileKind kind) {
  uint32_t mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  if (kind == FileKind::kDirectory) mode |= 0111;
  if (kind == FileKind::kSymlink) mode = 0777;
  return mode;
}

// Symbolic links and directory junctions are links: neither is followed.
bool IsLinkTag(DWORD tag) {
  return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

FileInfo MakeInfo(DWORD attributes, DWORD reparse_tag, uint64_t size, FILETIME mtime,
                  FileKind regular_kind = FileKind::kRegular) {
  FileInfo info;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsLinkTag(reparse_tag)) {
    info.kind = FileKind::kSymlink;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    info.kind = FileKind::kDirectory;
  } else {
    info.kind = regular_kind;
  }
  info.permissions = Permissions(attributes, info.kind);
  if (info.kind == FileKind::kRegular) info.size = static_cast<int64_t>(size);
  info.mtime_seconds = UnixSeconds(mtime);
  return info;
}

// The kind of what an open handle refers to: files, directories, and the
// pipes and character devices (the console, NUL) that can stand at a path too.
FileKind HandleKind(HANDLE h) {
  switch (::GetFileType(h)) {
    case FILE_TYPE_DISK:
      return FileKind::kRegular;
    case FILE_TYPE_CHAR:
      return FileKind::kCharDevice;
    case FILE_TYPE_PIPE:
      return FileKind::kFifo;
    default:
      return FileKind::kOther;
  }
}

base::Result<FileInfo> HandleInfo(HANDLE h, const std::string& path) {
  const FileKind kind = HandleKind(h);
  if (kind != FileKind::kRegular) {
    FileInfo info;
    info.kind = kind;
    info.permissions = 0666;
    return info;
  }
  BY_HANDLE_FILE_INFORMATION fi{};
  if (!::GetFileInformationByHandle(h, &fi)) return SystemError("stat", path, ::GetLastError());
  DWORD tag = 0;
  if ((fi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tag_info{};
    if (::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag_info, sizeof tag_info)) {
      tag = tag_info.ReparseTag;
    }
  }
  const uint64_t size = (uint64_t{fi.nFileSizeHigh} << 32) | fi.nFileSizeLow;
  return MakeInfo(fi.dwFileAttributes, tag, size, fi.ftLastWriteTime);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A handle on the object itself (`follow` false: a link is not followed), for
// reading its metadata; directories included.
HANDLE OpenForMetadata(const std::string& path, bool follow) {
  return ::CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                       OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                       nullptr);
}

// A security descriptor that grants the current user, and nobody else, full
// access, and inherits nothing from the folder: the owner-only files
// (downloaded slugs, temporary archives). POSIX creates these with mode 0600.
class OwnerOnly {
 public:
  OwnerOnly() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    UniqueHandle closer(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> buf(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, buf.data(), size, &size)) return;
    wchar_t* sid = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid)) return;
    // Protected (P): no entry inherited from the folder; one entry: file all
    // access (FA) for the user.
    const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
    ::LocalFree(sid);
    ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                           &descriptor_, nullptr);
  }
  ~OwnerOnly() {
    if (descriptor_ != nullptr) ::LocalFree(descriptor_);
  }
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;

  // Null when the descriptor could not be made.
  SECURITY_ATTRIBUTES* attributes() {
    if (descriptor_ == nullptr) return nullptr;
    attributes_ = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE};
    return &attributes_;
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

// The handle as a C runtime descriptor, which File keeps; on failure the
// handle is closed.
int Descriptor(HANDLE h, int flags) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
  if (fd < 0) ::CloseHandle(h);
  return fd;
}

HANDLE OsHandle(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

struct FindCloser {
  void operator()(HANDLE h) const { ::FindClose(h); }
};

// The layout of a symbolic link's or a junction's reparse data (the Windows
// driver kit's REPARSE_DATA_BUFFER, which the user-mode headers lack).
struct ReparseData {
  ULONG tag;
  USHORT data_length;
  USHORT reserved;
  USHORT substitute_offset;
  USHORT substitute_length;
  USHORT print_offset;
  USHORT print_length;
};

}  // namespace

base::Result<FileInfo> Stat(const std::string& path, bool follow) {
  UniqueHandle h(OpenForMetadata(path, follow));
  if (h.get() == INVALID_HANDLE_VALUE) {
    return SystemError(follow ? "stat" : "lstat", path, ::GetLastError());
  }
  return HandleInfo(h.get(), path);
}

base::Result<std::string> ReadLink(const std::string& path) {
  UniqueHandle h(OpenForMetadata(path, /*follow=*/false));
  if (h.get() == INVALID_HANDLE_VALUE) return SystemError("readlink", path, ::GetLastError());
  std::vector<char> buf(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  if (!::DeviceIoControl(h.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buf.data(),
                         static_cast<DWORD>(buf.size()), &got, nullptr)) {
    return SystemError("readlink", path, ::GetLastError());
  }
  ReparseData head{};
  std::memcpy(&head, buf.data(), sizeof head);
  // A symbolic link's names follow a flags field; a junction's follow at once.
  size_t names = sizeof head;
  if (head.tag == IO_REPARSE_TAG_SYMLINK) {
    names += sizeof(ULONG);
  } else if (head.tag != IO_REPARSE_TAG_MOUNT_POINT) {
    return base::Error::New("readlink " + path + ": not a symbolic link");
  }
  // The name meant for people ("C:\target"), else the one for the system ("\??\C:\target").
  size_t offset = head.print_offset;
  size_t length = head.print_length;
  if (length == 0) {
    offset = head.substitute_offset;
    length = head.substitute_length;
  }
  if (names + offset + length > got) return base::Error::New("readlink " + path + ": bad link data");
  std::wstring target(length / sizeof(wchar_t), L'\0');
  std::memcpy(target.data(), buf.data() + names + offset, target.size() * sizeof(wchar_t));
  return Narrow(target);
}

base::Result<std::vector<DirectoryEntry>> ReadDirectory(const std::string& path) {
  std::string pattern = path;
  if (!pattern.empty() && pattern.back() != '/' && pattern.back() != '\\') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW found{};
  HANDLE raw = ::FindFirstFileExW(Widen(pattern).c_str(), FindExInfoBasic, &found,
                                  FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (raw == INVALID_HANDLE_VALUE) return SystemError("open", path, ::GetLastError());
  std::unique_ptr<void, FindCloser> find(raw);
  std::vector<DirectoryEntry> entries;
  do {
    const std::wstring_view wide_name(found.cFileName);
    if (wide_name == L"." || wide_name == L"..") continue;
    const uint64_t size = (uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
    // dwReserved0 holds the reparse tag of a reparse point.
    entries.push_back({Narrow(wide_name),
                       MakeInfo(found.dwFileAttributes, found.dwReserved0, size,
                                found.ftLastWriteTime)});
  } while (::FindNextFileW(find.get(), &found));
  if (const DWORD err = ::GetLastError(); err != ERROR_NO_MORE_FILES) {
    return SystemError("readdirent", path, err);
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return entries;
}

File::~File() {
  if (fd_ >= 0) ::_close(fd_);
}

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

base::Result<File> File::OpenForReading(const std::string& path, bool follow) {
  HANDLE h = ::CreateFileW(Widen(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) return SystemError("open", path, ::GetLastError());
  auto info = HandleInfo(h, path);
  if (!info.ok()) {
    ::CloseHandle(h);
    return info.error();
  }
  if (info->kind != FileKind::kRegular) {
    ::CloseHandle(h);
    return base::Error::New("open " + path + ": not a regular file");
  }
  const int fd = Descriptor(h, _O_RDONLY);
  if (fd < 0) return base::Error::New("open " + path + ": too many open files");
  return File(fd, path);
}

namespace {

// A new file at `path` for the owner alone; INVALID_HANDLE_VALUE and `err`
// set on failure.
HANDLE CreateOwnerOnly(const std::string& path, DWORD* err) {
  OwnerOnly owner_only;
  // CREATE_NEW fails on any existing object, a link included.
  HANDLE h = ::CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                           owner_only.attributes(), CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  *err = h == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
  return h;
}

}  // namespace

base::Result<File> File::CreateNew(const std::string& path) {
  DWORD err = 0;
  HANDLE h = CreateOwnerOnly(path, &err);
  if (h == INVALID_HANDLE_VALUE) return SystemError("open", path, err);
  const int fd = Descriptor(h, _O_RDWR);
  if (fd < 0) return base::Error::New("open " + path + ": too many open files");
  return File(fd, path);
}

base::Result<File> File::CreateTemporary(const std::string& directory, std::string_view prefix,
                                         std::string_view suffix) {
  static std::atomic<uint64_t> counter{0};
  std::random_device seed;
  std::mt19937_64 random((uint64_t{seed()} << 32) ^ seed() ^ ++counter);
  // The separator the directory is written with (TMP may use either).
  std::string base = directory;
  if (!base.empty() && base.back() != '/' && base.back() != '\\') {
    const auto last = base.find_last_of("/\\");
    base += last == std::string::npos ? '\\' : base[last];
  }
  base += prefix;
  for (int attempt = 0;; ++attempt) {
    const std::string path =
        base + fmt::format("{:06}", random() % 1000000) + std::string(suffix);
    DWORD err = 0;
    HANDLE h = CreateOwnerOnly(path, &err);
    if (h != INVALID_HANDLE_VALUE) {
      const int fd = Descriptor(h, _O_RDWR);
      if (fd < 0) return base::Error::New("open " + path + ": too many open files");
      return File(fd, path);
    }
    if (err != ERROR_FILE_EXISTS || attempt >= 100) {
      // Named as the POSIX build names it: the pattern, not the attempt.
      return SystemError("open", base + "XXXXXX" + std::string(suffix), err);
    }
  }
}

base::Result<size_t> File::Read(char* buf, size_t n) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
  if (!::ReadFile(OsHandle(fd_), buf, want, &got, nullptr)) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) return size_t{0};
    return SystemError("read", path_, err);
  }
  return static_cast<size_t>(got);
}

base::Result<size_t> File::ReadAt(char* buf, size_t n, int64_t offset) const {
  // A read at an offset of its own moves the handle's position, but Read and
  // ReadAt are not used on the same file, and ReadAt always names its offset.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
  if (!::ReadFile(OsHandle(fd_), buf, want, &got, &at)) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_HANDLE_EOF) return size_t{0};
    return SystemError("read", path_, err);
  }
  return static_cast<size_t>(got);
}

base::Error File::Write(const char* data, size_t n) {
  while (n > 0) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    if (!::WriteFile(OsHandle(fd_), data, want, &put, nullptr)) {
      return SystemError("write", path_, ::GetLastError());
    }
    data += put;
    n -= put;
  }
  return {};
}

base::Result<FileInfo> File::Info() const { return HandleInfo(OsHandle(fd_), path_); }

base::Error File::Close() {
  if (fd_ < 0) return {};
  const int fd = fd_;
  fd_ = -1;
  if (::_close(fd) != 0) return base::Error::New("close " + path_ + ": failed");
  return {};
}

base::Error RemoveFile(const std::string& path) {
  if (!::DeleteFileW(Widen(path).c_str())) return SystemError("remove", path, ::GetLastError());
  return {};
}

base::Error RenameNoReplace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing name is never replaced.
  if (!::MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), 0)) {
    return base::Error::New("rename " + from + " " + to + ": " +
                            SystemErrorText(::GetLastError()));
  }
  return {};
}

std::string TemporaryDirectory() {
  // GetTempPathW's own order, read here because Wine's GetTempPathW ignores
  // both variables.
  for (const char* name : {"TMP", "TEMP"}) {
    if (std::string dir = GetEnv(name); !dir.empty()) return dir;
  }
  wchar_t buf[MAX_PATH + 2];
  const DWORD n = ::GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) return ".";
  std::wstring dir(buf, n);
  while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  return Narrow(dir);
}

base::Result<std::string> WorkingDirectory() {
  const DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring dir(n, L'\0');
  const DWORD got = ::GetCurrentDirectoryW(n, dir.data());
  if (got == 0 || got >= n) {
    return base::Error::New("getwd: " + SystemErrorText(::GetLastError()));
  }
  dir.resize(got);
  return Narrow(dir);
}

}  // namespace platform
