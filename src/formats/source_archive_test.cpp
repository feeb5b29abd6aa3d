// The source archive read back by GNU tar, the independent reader: entry
// order and names, types, permission bits, sizes and whole-second times,
// links kept as links, long names; and the same bytes whatever the thread
// count.
#include "formats/source_archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include "support/fake_files.h"

namespace formats {
namespace {

namespace fs = std::filesystem;

class Collect : public ArchiveSink {
 public:
  base::Error Write(const char* data, size_t n) override {
    bytes.append(data, n);
    return {};
  }
  std::string bytes;
};

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("archive_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "app");
  }
  void TearDown() override { fs::remove_all(root_); }

  // A file with its content, permission bits and modification time.
  void File(const std::string& rel, const std::string& content, mode_t mode, time_t mtime) {
    const fs::path p = root_ / "app" / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    ::chmod(p.c_str(), mode);
    Touch(rel, mtime);
  }
  void Touch(const std::string& rel, time_t mtime) {
    const fs::path p = root_ / "app" / rel;
    const timespec times[2] = {{mtime, 0}, {mtime, 500000000}};  // the fraction is dropped
    ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  std::string Archive(const ArchiveOptions& options = {}) {
    Collect sink;
    auto result = archiveDirectory((root_ / "app").string(), &sink, options);
    EXPECT_TRUE(result.ok()) << result.error().message();
    if (result.ok()) {
      EXPECT_EQ(result->size, static_cast<int64_t>(sink.bytes.size()));
    }
    return sink.bytes;
  }

  fs::path root_;
};

TEST_F(ArchiveTest, TarReadsTheEntriesInOrderWithTheirMetadata) {
  const std::string long_name(120, 'n');
  File("b.txt", "bee\n", 0644, 1700000000);
  File("a/run.sh", "#!/bin/sh\n", 0755, 1700000100);
  File("a/" + long_name, "long", 0600, 1700000200);
  File("Z caps", "", 0644, 1700000300);
  File("caf\xc3\xa9.txt", "x", 0644, 1700000400);
  fs::create_directory(root_ / "app" / "empty");
  ::chmod((root_ / "app" / "empty").c_str(), 0700);
  Touch("empty", 1700000500);
  fs::create_symlink("../outside/secret", root_ / "app" / "link");
  Touch("link", 1700000600);
  ::mkfifo((root_ / "app" / "pipe").c_str(), 0640);
  Touch("pipe", 1700000700);
  Touch("a", 1700000800);
  Touch("", 1700000900);

  EXPECT_EQ(testsupport::TarListing(Archive()),
            "drwxr-xr-x 0/0               0 2023-11-14 22:28:20 app\n"
            "-rw-r--r-- 0/0               0 2023-11-14 22:18:20 app/Z caps\n"
            "drwxr-xr-x 0/0               0 2023-11-14 22:26:40 app/a\n"
            "-rw------- 0/0               4 2023-11-14 22:16:40 app/a/" +
                long_name +
                "\n"
                "-rwxr-xr-x 0/0              10 2023-11-14 22:15:00 app/a/run.sh\n"
                "-rw-r--r-- 0/0               4 2023-11-14 22:13:20 app/b.txt\n"
                "-rw-r--r-- 0/0               1 2023-11-14 22:20:00 app/caf\xc3\xa9.txt\n"
                "drwx------ 0/0               0 2023-11-14 22:21:40 app/empty\n"
                "lrwxrwxrwx 0/0               0 2023-11-14 22:23:20 app/link -> ../outside/secret\n"
                "prw-r----- 0/0               0 2023-11-14 22:25:00 app/pipe\n");
}

TEST_F(ArchiveTest, TheBytesDependOnlyOnTheDirectory) {
  std::string big;
  for (int i = 0; i < 300000; ++i) big += "line " + std::to_string(i * 7919L % 1000) + "\n";
  File("big.txt", big, 0644, 1700000000);
  File("small.txt", "small", 0644, 1700000000);
  const std::string reference = Archive({.threads = 1, .chunk_size = 64 * 1024});
  EXPECT_EQ(Archive({.threads = 3, .chunk_size = 64 * 1024}), reference);
  EXPECT_EQ(Archive({.threads = 16, .chunk_size = 64 * 1024}), reference);
  // Many gzip members, read as one stream.
  const fs::path file = root_ / "out.tar.gz";
  std::ofstream(file, std::ios::binary) << reference;
  EXPECT_EQ(testsupport::Shell("tar -xzOf " + file.string() + " app/big.txt | cmp - " +
                               (root_ / "app" / "big.txt").string() + " && echo same"),
            "same\n");

  Touch("small.txt", 1700000001);
  EXPECT_NE(Archive({.threads = 3, .chunk_size = 64 * 1024}), reference);
}

// What happens to a file after the walk listed it and before its content is
// read: the sink's first write comes before the walk has planned more than a
// few chunks ahead, so a change it makes to the last file is seen when that
// file is read. The header's size holds: a file that grew is cut there, one
// that shrank is padded with zeros; one that is gone fails the archive.
TEST_F(ArchiveTest, AFileChangedAfterItWasListedKeepsTheListedSize) {
  File("a.bin", std::string(64 * 1024, 'a'), 0644, 1700000000);
  File("z.txt", "0123456789", 0644, 1700000000);
  const fs::path z = root_ / "app" / "z.txt";
  struct ChangingSink : ArchiveSink {
    std::function<void()> change;
    std::string bytes;
    base::Error Write(const char* data, size_t n) override {
      if (change) std::exchange(change, nullptr)();
      bytes.append(data, n);
      return {};
    }
  };
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string content;  // of z.txt as the archive holds it; empty: the archive fails
  } cases[] = {
      {"grown", [&] { std::ofstream(z, std::ios::app) << "more"; }, "0123456789"},
      {"shrunk", [&] { std::ofstream(z, std::ios::trunc) << "01234"; },
       std::string("01234") + std::string(5, '\0')},
      {"gone", [&] { fs::remove(z); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    File("z.txt", "0123456789", 0644, 1700000000);
    ChangingSink sink;
    sink.change = c.change;
    auto result =
        archiveDirectory((root_ / "app").string(), &sink, {.threads = 1, .chunk_size = 4096});
    if (c.content.empty()) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message(), "open " + z.string() + ": No such file or directory");
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.error().message();
    const fs::path file = root_ / "out.tar.gz";
    std::ofstream(file, std::ios::binary) << sink.bytes;
    EXPECT_EQ(testsupport::Shell("tar -xzOf " + file.string() + " app/z.txt"), c.content);
  }

  // Of two failures the one first in the archive's order is reported: the
  // file gone before the directory after it could be listed.
  File("z.txt", "0123456789", 0644, 1700000000);
  File("zz/inside.txt", "x", 0644, 1700000000);
  ChangingSink sink;
  sink.change = [&] { fs::remove(z), fs::remove_all(root_ / "app" / "zz"); };
  auto result =
      archiveDirectory((root_ / "app").string(), &sink, {.threads = 1, .chunk_size = 4096});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "open " + z.string() + ": No such file or directory");
}

TEST_F(ArchiveTest, AMissingDirectoryFails) {
  Collect sink;
  auto result = archiveDirectory((root_ / "absent").string(), &sink);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(),
            "stat " + (root_ / "absent").string() + ": No such file or directory");
}

}  // namespace
}  // namespace formats
