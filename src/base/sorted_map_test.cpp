/*
 * Exercises the three ways a sorted map gains its entries: bulk building from an unordered list,
 * single edits, and merging two maps. Bulk building and merging are checked through tables of
 * named cases, the edits through one running sequence whose final listing depends on every step
 * before it.
 */
#include "base/sorted_map.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace base {
namespace {

using Map = SortedMap<std::string>;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Copies the entries out in iteration order, so a comparison fails on a wrong order or a leftover
// duplicate too, not just on a missing key.
Entries EntriesOf(const Map& m) { return {m.begin(), m.end()}; }

TEST(SortedMap, FromEntriesSortsAndKeepsTheLastOfEachKey) {
  struct Case {
    const char* name;
    Entries in;
    Entries want;
  };
  // The far-apart case needs the input order of equal keys to survive sorting: b arrives as 1 and
  // later as 2, and must end as 2. In the last case the bytes are B 0x42, _ 0x5F, a 0x61 and b
  // 0x62, hence the wanted order.
  const Case cases[] = {
      {"empty", {}, {}},
      {"already in order", {{"a", "1"}, {"b", "2"}, {"c", "3"}}, {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"reversed", {{"c", "3"}, {"b", "2"}, {"a", "1"}}, {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"a key twice in a row", {{"a", "1"}, {"a", "2"}, {"b", "3"}}, {{"a", "2"}, {"b", "3"}}},
      {"a key twice far apart",
       {{"b", "1"}, {"a", "x"}, {"c", "3"}, {"b", "2"}},
       {{"a", "x"}, {"b", "2"}, {"c", "3"}}},
      {"one key three times", {{"k", "1"}, {"k", "2"}, {"k", "3"}}, {{"k", "3"}}},
      {"byte order, not locale order",
       {{"b", ""}, {"B", ""}, {"a", ""}, {"_", ""}},
       {{"B", ""}, {"_", ""}, {"a", ""}, {"b", ""}}},
  };
  for (const Case& c : cases) {
    // Adds the case's name to a failure, since all rows share one expectation line.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EntriesOf(Map::FromEntries(c.in)), c.want);
  }
}

TEST(SortedMap, ReadsAndEditsLikeAStdMap) {
  Map m = {{"m", "1"}, {"c", "2"}, {"x", "3"}};
  EXPECT_EQ(m.size(), 3u);
  EXPECT_EQ(m.begin()->first, "c");
  EXPECT_EQ(m.at("x"), "3");
  EXPECT_THROW((void)m.at("q"), std::out_of_range);
  EXPECT_EQ(m.count("m"), 1u);
  // A key that merely extends a stored one must not match.
  EXPECT_EQ(m.count("mm"), 0u);
  EXPECT_EQ(m.find("a"), m.end());

  m.insert_or_assign("d", "4");  // in the middle
  m.insert_or_assign("z", "5");  // at the end
  m.insert_or_assign("c", "6");  // replaces
  // Unlike insert_or_assign, emplace leaves an existing key alone: x must still be 3 in the
  // listing below, while c went from 2 to 6.
  EXPECT_FALSE(m.emplace("x", "7"));
  EXPECT_TRUE(m.emplace("a", "8"));
  EXPECT_EQ(m.erase("m"), 1u);
  EXPECT_EQ(m.erase("m"), 0u);
  EXPECT_EQ(EntriesOf(m), (Entries{{"a", "8"}, {"c", "6"}, {"d", "4"}, {"x", "3"}, {"z", "5"}}));

  const std::map<std::string, std::string> as_map = m;
  EXPECT_EQ(Map(as_map), m);
}

TEST(SortedMap, MergeWalksBothAndTheSecondWins) {
  struct Case {
    const char* name;
    Map first, second;
    Entries want;
  };
  // In the shared-keys case a and z appear once with the second map's value, while b, found only
  // in the first, keeps 1.
  const Case cases[] = {
      {"both empty", {}, {}, {}},
      {"first empty", {}, {{"a", "1"}}, {{"a", "1"}}},
      {"second empty", {{"a", "1"}}, {}, {{"a", "1"}}},
      {"interleaved",
       {{"a", "1"}, {"c", "3"}, {"e", "5"}},
       {{"b", "2"}, {"d", "4"}},
       {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}}},
      {"shared keys",
       {{"a", "old"}, {"b", "1"}, {"z", "old"}},
       {{"a", "new"}, {"z", "new"}},
       {{"a", "new"}, {"b", "1"}, {"z", "new"}}},
      {"second all after first", {{"a", "1"}}, {{"b", "2"}}, {{"a", "1"}, {"b", "2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EntriesOf(MergeSorted(c.first, c.second)), c.want);
  }
}

}  // namespace
}  // namespace base
