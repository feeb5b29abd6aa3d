/*
 * Runs validateUUID over valid and invalid strings and one integer, comparing whole messages, so a
 * changed wording fails here too.
 */
#include "stratova/validators.h"

#include <gtest/gtest.h>

namespace stratova {
namespace {

using framework::Value;

TEST(ValidateUUID, AcceptsTheFourFormsAndNamesWhatIsWrong) {
  struct Case {
    std::string value;
    std::string error;  // empty: valid
  };
  // The refused rows reach different branches: 35 and 0 characters fail on length, "urn:uuia:"
  // makes the right 45 but has the wrong prefix, the x sits at offset 8 where a hyphen belongs,
  // and g and z are not hex digits.
  const Case cases[] = {
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c8", ""},
      {"6BA7B810-9DAD-11D1-80B4-00C04FD430C8", ""},
      {"6ba7b8109dad11d180b400c04fd430c8", ""},
      {"urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8", ""},
      {"URN:UUID:6ba7b810-9dad-11d1-80b4-00c04fd430c8", ""},
      {"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}", ""},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c",
       "\"pipeline\" is an invalid UUID: invalid UUID length: 35"},
      {"", "\"pipeline\" is an invalid UUID: invalid UUID length: 0"},
      {"urn:uuia:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
       "\"pipeline\" is an invalid UUID: invalid urn prefix: \"urn:uuia:\""},
      {"6ba7b810x9dad-11d1-80b4-00c04fd430c8",
       "\"pipeline\" is an invalid UUID: invalid UUID format"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430cg",
       "\"pipeline\" is an invalid UUID: invalid UUID format"},
      {"6ba7b8109dad11d180b400c04fd430cz", "\"pipeline\" is an invalid UUID: invalid UUID format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto result = validateUUID(Value::String(c.value), "pipeline");
    EXPECT_TRUE(result.warnings.empty());
    if (c.error.empty()) {
      // The streamed message is evaluated only on failure, so front() is not called on an empty
      // list.
      EXPECT_TRUE(result.errors.empty()) << result.errors.front().message();
    } else {
      // ASSERT stops the test before errors[0] could be read from an empty list.
      ASSERT_EQ(result.errors.size(), 1u);
      EXPECT_EQ(result.errors[0].message(), c.error);
    }
  }
}

TEST(ValidateUUID, RefusesAValueThatIsNotText) {
  auto result = validateUUID(Value::Int(5), "pipeline");
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].message(),
            "\"pipeline\" is an invalid UUID: unable to assert \"5\" to string");
}

}  // namespace
}  // namespace stratova
