#include "formats/netrc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace formats {
namespace {

TEST(ParseNetrc, EntriesAndLookup) {
  const char* text =
      "# credentials\n"
      "machine api.stratova.com login user@example.com password key-1\n"
      "machine api.example:8443\n"
      "  login \"port user\"\n"
      "  password \"with \\\"quote\\\"\"   # trailing comment\n"
      "macdef init\n"
      "cd /pub\n"
      "machine not-an-entry login x password y\n"
      "\n"
      "machine api.stratova.com login second password ignored\n"
      "default login anyone password anything\n";
  auto netrc = ParseNetrc(text);
  ASSERT_TRUE(netrc.ok()) << netrc.error().message();
  // The macro body is skipped, so its "machine" line is no entry.
  ASSERT_EQ(netrc->Entries.size(), 4u);

  struct Case {
    std::string host, login, password;
  } cases[] = {
      {"api.stratova.com", "user@example.com", "key-1"},  // the first match wins
      {"api.example:8443", "port user", "with \"quote\""},
      {"api.example", "anyone", "anything"},  // no machine without the port: default
      {"not-an-entry", "anyone", "anything"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const NetrcEntry* e = netrc->Find(c.host);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Login, c.login);
    EXPECT_EQ(e->Password, c.password);
  }
}

TEST(ParseNetrc, NoMatchWithoutDefault) {
  auto netrc = ParseNetrc("machine a login x password y");
  ASSERT_TRUE(netrc.ok());
  EXPECT_EQ(netrc->Find("b"), nullptr);
  auto empty = ParseNetrc("  \n# nothing\n");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->Entries.empty());
}

TEST(ParseNetrc, Errors) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"login x", "line 1: login outside a machine or default entry"},
      {"machine a\nlogin", "line 2: login without a value"},
      {"machine", "line 1: machine without a name"},
      {"default\n\ndefault", "line 3: more than one default entry"},
      {"machine a password \"open", "line 1: unterminated quoted token"},
      // A token out of place is named by its position, never by its text: it
      // may be the rest of a password.
      {"machine a port 22",
       "line 1, column 11: unknown token (expected machine, default, login, password, account or "
       "macdef)"},
      {"machine a login u password s3cret-one s3cret-two",
       "line 1, column 39: unknown token (expected machine, default, login, password, account or "
       "macdef)"},
      {"# note\nmachine a password \"s3cret\nline\" \"s3cret-two\"",
       "line 3, column 7: unknown token (expected machine, default, login, password, account or "
       "macdef)"},
      {"macdef m\nbody\n\n  s3cret-after-macro",
       "line 4, column 3: unknown token (expected machine, default, login, password, account or "
       "macdef)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto netrc = ParseNetrc(c.text);
    ASSERT_FALSE(netrc.ok());
    EXPECT_EQ(netrc.error().message(), c.want);
  }
}


TEST(ReadNetrcFile, ReadsOnlyRegularFilesUpToTheBound) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("netrc_test_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string entry = "default login a password b\n";
  const auto write = [&](const std::string& name, size_t size) {
    std::ofstream(dir / name) << entry << std::string(size - entry.size(), ' ');
    return (dir / name).string();
  };
  const std::string at_bound = write("at-bound", size_t{1} << 20);
  const std::string over = write("over", (size_t{1} << 20) + 1);
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    std::string name, path;
    bool want_text;
    std::string want_error;  // empty: no error
  } cases[] = {
      {"missing", (dir / "missing").string(), false, ""},
      {"a directory", dir.string(), false, ""},
      {"exactly 1 MiB", at_bound, true, ""},
      {"one byte more", over, false, "the netrc file at \"" + over + "\" is larger than 1 MiB"},
      {"a FIFO", fifo, false, "the netrc file at \"" + fifo + "\" is not a regular file"},
      {"a device", "/dev/zero", false, "the netrc file at \"/dev/zero\" is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = ReadNetrcFile(c.path);
    if (!c.want_error.empty()) {
      EXPECT_EQ(text.ok() ? "read" : text.error().message(), c.want_error);
      continue;
    }
    ASSERT_TRUE(text.ok()) << text.error().message();
    ASSERT_EQ(text->has_value(), c.want_text);
    if (c.want_text) {
      EXPECT_EQ((*text)->size(), size_t{1} << 20);
      EXPECT_EQ((*text)->substr(0, entry.size()), entry);
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace formats
