// Storage transfers: file bodies streamed both ways with their length, none
// of the API client's headers, every status handed back to the caller.
#include "apiclient/storage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/fake_platform.h"

namespace apiclient {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder, platform and client. The folder name includes the test's name,
// so tests of one run do not share files, and TearDown removes it with all its content.
class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("storage_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& data) {
    const std::string path = (dir_ / name).string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
  fake::FakePlatform platform_;
  StorageClient client_;
};

TEST_F(StorageTest, UploadStreamsTheFileWithItsLength) {
  // The size, 3 MiB and 7 bytes, is no multiple of a usual buffer size, so the last piece is a
  // short one. The bytes repeat only every 251 positions, so a block that was lost, doubled or
  // shifted would show in the comparison.
  std::string data(3 * 1024 * 1024 + 7, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 % 251);
  auto body = FileBody(Write("slug.tgz", data));
  ASSERT_TRUE(body.ok()) << body.error().message();
  // A null here means the body is not held in memory and has to be streamed from the file.
  EXPECT_EQ((*body)->InMemory(), nullptr);

  auto request = client_.NewRequest("put", platform_.StorageURL("slug-1"), *body);
  ASSERT_TRUE(request.ok()) << request.error().message();
  EXPECT_EQ(request->Method, "PUT");
  auto answer = client_.Do(*request);
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_TRUE(IsSuccess(*answer));

  EXPECT_EQ(platform_.StorageObject("slug-1"), data);
  const auto sent = platform_.Requests().at(0);
  EXPECT_EQ(sent.method, "PUT");
  EXPECT_EQ(sent.Header("Content-Length"), std::to_string(data.size()));
  // libcurl adds some headers unasked, such as Accept, and Expect on large uploads, so their
  // absence has to be brought about and is worth checking.
  for (const char* header : {"Authorization", "Accept", "User-Agent", "Request-Id", "Expect"}) {
    EXPECT_FALSE(sent.HasHeader(header)) << header;
  }
}

TEST_F(StorageTest, DownloadStreamsIntoTheFile) {
  const std::string data(2 * 1024 * 1024, 'z');
  platform_.PutStorageObject("source-1", data);
  const std::string path = (dir_ / "download.tgz").string();
  auto sink = FileSink(path);
  ASSERT_TRUE(sink.ok()) << sink.error().message();
  auto request = client_.NewRequest("GET", platform_.StorageURL("source-1"));
  ASSERT_TRUE(request.ok());
  auto answer = client_.Do(*request, sink->get());
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_EQ(answer->Status, "200 OK");
  EXPECT_TRUE(answer->Body.empty());
  // The sink must be destroyed before the file is read, or the last bytes might not have been
  // written out yet.
  sink->reset();
  EXPECT_EQ(Read(path), data);
}

TEST_F(StorageTest, StatusOutsideTwoHundredsIsHandedBack) {
  const std::string path = (dir_ / "missing.tgz").string();
  auto sink = FileSink(path);
  ASSERT_TRUE(sink.ok());
  auto missing = client_.Do(*client_.NewRequest("GET", platform_.StorageURL("nothing")), sink->get());
  // A 404 is a valid answer at this level, so ok() is true and only IsSuccess tells the
  // difference.
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(IsSuccess(*missing));
  EXPECT_EQ(missing->Status, "404 Not Found");
  sink->reset();
  // The error page is not mistaken for the file.
  EXPECT_EQ(Read(path), "");

  platform_.FailHtml(503, 1, "/storage/");
  auto body = FileBody(Write("a.tgz", "abc"));
  ASSERT_TRUE(body.ok());
  auto unavailable = client_.Do(*client_.NewRequest("PUT", platform_.StorageURL("a"), *body));
  ASSERT_TRUE(unavailable.ok());
  EXPECT_EQ(unavailable->Status, "503 Service Unavailable");
  // No retries: one attempt only.
  EXPECT_EQ(platform_.RequestsTo("PUT", "/storage/a").size(), 1u);
}

TEST_F(StorageTest, BadInputsFailBeforeSending) {
  EXPECT_FALSE(FileBody((dir_ / "absent").string()).ok());
  // A directory exists, and on Linux it can even be opened for reading, so it needs a check of its
  // own with a clear message.
  auto dir_body = FileBody(dir_.string());
  ASSERT_FALSE(dir_body.ok());
  EXPECT_EQ(dir_body.error().message(), "read " + dir_.string() + ": is a directory");
  // The parent folders do not exist and the sink does not create them, so it fails at once.
  EXPECT_FALSE(FileSink((dir_ / "no" / "such" / "dir").string()).ok());
  EXPECT_FALSE(client_.NewRequest("GET", "http://h\n").ok());
  EXPECT_FALSE(client_.NewRequest("BAD METHOD", "http://h/").ok());
  EXPECT_TRUE(platform_.Requests().empty());
}

}  // namespace
}  // namespace apiclient
