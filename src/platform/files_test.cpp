// Renaming a finished file into place: the name is taken only when it is
// free, so a download or archive never replaces a file or link of the user's.
#include "platform/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace platform {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::StartsWith;

class RenameNoReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("files_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string Write(const std::string& name, const std::string& data) const {
    std::ofstream(Path(name), std::ios::binary) << data;
    return Path(name);
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
};

TEST_F(RenameNoReplaceTest, TakesAFreeNameOnly) {
  enum class AtTheName { kNothing, kFile, kLinkToAFile, kDanglingLink };
  struct Case {
    const char* name;
    AtTheName existing;
  };
  const Case cases[] = {
      {"a free name", AtTheName::kNothing},
      {"a file", AtTheName::kFile},
      {"a link to a file", AtTheName::kLinkToAFile},
      {"a dangling link", AtTheName::kDanglingLink},
  };
  // Where links cannot be made (MinGW's library under Windows), their cases
  // are left out and the test says so.
  std::string no_links;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string from = Write("from", "complete");
    const std::string to = Path("to");
    std::error_code link_error;
    switch (c.existing) {
      case AtTheName::kNothing:
        break;
      case AtTheName::kFile:
        Write("to", "the user's");
        break;
      case AtTheName::kLinkToAFile:
        fs::create_symlink(Write("target", "the user's"), to, link_error);
        break;
      case AtTheName::kDanglingLink:
        fs::create_symlink(Path("absent"), to, link_error);
        break;
    }
    if (link_error) {
      no_links = link_error.message();
      continue;
    }
    const auto before = fs::symlink_status(to).type();

    const base::Error err = RenameNoReplace(from, to);
    if (c.existing == AtTheName::kNothing) {
      EXPECT_FALSE(err) << err.message();
      EXPECT_FALSE(fs::exists(fs::symlink_status(from)));
      EXPECT_EQ(Read(to), "complete");
    } else {
      // The system's own words: "File exists", or Windows' "File already exists".
      EXPECT_THAT(err.message(), StartsWith("rename " + from + " " + to + ": "));
      EXPECT_THAT(err.message(), EndsWith("exists"));
      EXPECT_EQ(Read(from), "complete");
      EXPECT_EQ(fs::symlink_status(to).type(), before);
      if (c.existing != AtTheName::kDanglingLink) {
        EXPECT_EQ(Read(to), "the user's");
      }
    }
  }
  if (!no_links.empty()) GTEST_SKIP() << "the cases of links are not run: " << no_links;
}

}  // namespace
}  // namespace platform
