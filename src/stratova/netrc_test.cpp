#include "stratova/netrc.h"

#include <gtest/gtest.h>

namespace stratova {
namespace {

TEST(ParseNetrc, EntriesAndLookup) {
  // Four entries should come out: two for api.stratova.com, one for api.example:8443 and the
  // default. The empty line after "machine not-an-entry" ends the macro, so the entry that follows
  // it counts again.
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
      {"machine a port 22", "line 1: unknown token \"port\""},
      {"machine a password \"open", "line 1: unterminated quoted token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto netrc = ParseNetrc(c.text);
    ASSERT_FALSE(netrc.ok());
    EXPECT_EQ(netrc.error().message(), c.want);
  }
}

}  // namespace
}  // namespace stratova
