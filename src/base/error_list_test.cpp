/*
 * Checks the exact text built from collected errors, that successes leave no trace, and that typed
 * details can be found again. The last test goes through two layers: the list inside a wrapped
 * error, then a detail inside one of its entries.
 */
#include "base/error_list.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(ErrorListTest, TextForOneAndSeveralEntries) {
  struct Case {
    const char* name;
    std::vector<const char*> entries;
    const char* want;
  };
  const Case cases[] = {
      {"one", {"app not found"}, "1 error occurred:\n\t* app not found\n\n"},
      {"two", {"first", "second"}, "2 errors occurred:\n\t* first\n\t* second\n\n"},
      {"multi-line entry kept as is", {"a\nb", "c"}, "2 errors occurred:\n\t* a\nb\n\t* c\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorList list;
    for (const char* e : c.entries) list.Append(Error::New(e));
    EXPECT_FALSE(list.Empty());
    const Error err = list.ToError();
    // Stops here on an empty error, since its text would be meaningless to compare.
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), c.want);
  }
}

TEST(ErrorListTest, EmptyListIsNoError) {
  ErrorList list;
  list.Append(Error());  // a step that succeeded
  EXPECT_TRUE(list.Empty());
  EXPECT_TRUE(list.ToError().ok());
}

TEST(ErrorListTest, EntriesAndTheirDetailsStayReachable) {
  struct PlatformError {
    std::string id;
  };
  ErrorList list;
  list.Append(Error::New("lock lookup failed"));
  list.Append(
      Error::WrapPrefix("buildpacks", Error::WithDetail("gone", PlatformError{"not_found"})));
  const Error err = Error::WrapPrefix("Error retrieving app", list.ToError());
  EXPECT_EQ(err.message(),
            "Error retrieving app: 2 errors occurred:\n\t* lock lookup failed\n\t* buildpacks: "
            "gone\n\n");
  // The prefix wrapper has no detail of its own, so the search steps to its cause and finds the
  // list there.
  const ErrorList* inner = err.As<ErrorList>();
  ASSERT_NE(inner, nullptr);
  ASSERT_EQ(inner->Size(), 2u);
  // Entry 1 is itself a prefix wrapper; the record sits on its cause, one step down.
  const PlatformError* detail = inner->Errors()[1].As<PlatformError>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->id, "not_found");
}

}  // namespace
}  // namespace base
