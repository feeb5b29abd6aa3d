// The config rewrite of stored add-on states on the flat keys themselves
// (end-to-end tests see only the value the rewritten keys read as).
#include "stratova/addon_migrations.h"

#include <gtest/gtest.h>

namespace stratova {
namespace {

using Flatmap = std::map<std::string, std::string>;

// Each row gives the full attribute map before and after, so keys that must stay are checked along
// with those that must move.
TEST(MigrateAddonConfig, RewritesTheListKeysIntoMapKeys) {
  struct Case {
    const char* name;
    Flatmap before;
    Flatmap after;  // empty: an error
    std::string error;
  };
  // In the "%" row the count 1 is written first and then replaced by the entry's 7. The count "+1"
  // covers index 0 alone, so config.1.a stays where it is. The row with the largest count can
  // finish only because the rewrite visits indexes that occur in keys instead of counting up to
  // it. In the row with "xconfig.0.b" the extra sub-key b has no list key of its own, hence its
  // empty value and the untouched source key.
  const Case cases[] = {
      {"one element; no list key left",
       {{"id", "a"}, {"config.#", "1"}, {"config.0.a", "x"}, {"config.0.b", "y"}, {"plan", "p"}},
       {{"id", "a"}, {"config.%", "2"}, {"config.a", "x"}, {"config.b", "y"}, {"plan", "p"}}},
      {"a sub-key named % overwrites the count",
       {{"id", "a"}, {"config.#", "1"}, {"config.0.%", "7"}},
       {{"id", "a"}, {"config.%", "7"}}},
      {"a count of zero collects nothing",
       {{"id", "a"}, {"config.#", "0"}, {"config.0.a", "x"}},
       {{"id", "a"}, {"config.%", "0"}, {"config.0.a", "x"}}},
      {"a negative count collects nothing",
       {{"id", "a"}, {"config.#", "-1"}, {"config.0.a", "x"}},
       {{"id", "a"}, {"config.%", "0"}, {"config.0.a", "x"}}},
      {"an element at or beyond the count stays",
       {{"id", "a"}, {"config.#", "+1"}, {"config.0.a", "x"}, {"config.1.a", "z"}},
       {{"id", "a"}, {"config.%", "1"}, {"config.a", "x"}, {"config.1.a", "z"}}},
      {"an index with a leading zero is no element",
       {{"id", "a"}, {"config.#", "2"}, {"config.01.a", "x"}},
       {{"id", "a"}, {"config.%", "0"}, {"config.01.a", "x"}}},
      {"the largest count, with one element far out",
       {{"id", "a"}, {"config.#", "9223372036854775807"}, {"config.123456789.a", "x"}},
       {{"id", "a"}, {"config.%", "1"}, {"config.a", "x"}}},
      {"a key holding the prefix further in names a sub-key too",
       {{"id", "a"}, {"config.#", "1"}, {"config.0.a", "x"}, {"xconfig.0.b", "y"}},
       {{"id", "a"}, {"config.%", "2"}, {"config.a", "x"}, {"config.b", ""}, {"xconfig.0.b", "y"}}},
      {"a count out of range",
       {{"id", "a"}, {"config.#", "99999999999999999999"}},
       {},
       R"(parsing "99999999999999999999": value out of range)"},
      {"a count with a blank",
       {{"id", "a"}, {"config.#", " 1"}},
       {},
       R"(parsing " 1": invalid syntax)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto migrated = migrateAddonConfigFromListSetToSet({.id = "a", .attributes = c.before});
    // An error row ends here, because a failed migration returns no state to compare.
    if (!c.error.empty()) {
      ASSERT_FALSE(migrated.ok());
      EXPECT_EQ(migrated.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(migrated.ok()) << migrated.error().message();
    EXPECT_EQ(migrated->id, "a");
    EXPECT_EQ(migrated->attributes, c.after);
  }
}

// The ID is set, so it is the missing map alone that makes this state count as empty. It must come
// back missing, not as an empty map.
TEST(MigrateAddonConfig, AStateWithoutAttributesIsLeftAlone) {
  auto migrated = migrateAddonConfigFromListSetToSet({.id = "a", .attributes = std::nullopt});
  ASSERT_TRUE(migrated.ok());
  EXPECT_FALSE(migrated->attributes.has_value());
}

}  // namespace
}  // namespace stratova
