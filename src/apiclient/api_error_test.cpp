/*
 * Checks IsNotFound against errors built by ErrorFromAnswer, wrapped and unwrapped, and against
 * plain and empty errors. Each row of the table differs in one respect, so a failure shows whether
 * the ID, the wrapping or the detail was misjudged.
 */
#include "apiclient/api_error.h"

#include <gtest/gtest.h>

namespace apiclient {
namespace {

TEST(IsNotFound, OnlyThePlatformsNotFoundAnywhereInTheChain) {
  const base::Error not_found = ErrorFromAnswer(
      404, "404 Not Found", R"({"id":"not_found","message":"Couldn't find that app."})");
  struct Case {
    const char* name;
    base::Error err;
    bool want;
  };
  const Case cases[] = {
      {"the platform's not_found", not_found, true},
      {"wrapped twice",
       base::Error::WrapPrefix("Error retrieving app",
                               base::Error::WrapPrefix("Get /apps/a", not_found)),
       true},
      {"another ID", ErrorFromAnswer(404, "404 Not Found", R"({"id":"forbidden","message":"x"})"),
       false},
      {"a 404 without the platform's record", ErrorFromAnswer(404, "404 Not Found", "<html>"),
       false},
      {"the text alone", base::Error::New("not_found"), false},
      {"no error", base::Error(), false},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure message, as all rows share one EXPECT_EQ.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsNotFound(c.err), c.want);
  }
}

}  // namespace
}  // namespace apiclient
