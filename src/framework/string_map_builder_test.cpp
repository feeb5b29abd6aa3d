#include "framework/string_map_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/codec.h"

namespace framework {
namespace {

// Entry by entry, as any other map value is built.
Value Expected(const std::map<std::string, std::string>& items) {
  std::map<std::string, Value> entries;
  for (const auto& [k, v] : items) entries.emplace(k, Value::String(v));
  return Value::Map(Type::String(), std::move(entries));
}

using Step = std::pair<std::string, std::optional<std::string>>;  // nullopt: Remove

// Zero padding makes byte order follow numeric order: VAR_000009 sorts before VAR_000010, where
// unpadded VAR_9 would sort after VAR_10. The steps are thus strictly ascending, and Build takes
// its path without a sort.
std::vector<Step> Ascending(int n) {
  std::vector<Step> steps;
  char name[32];
  for (int i = 0; i < n; ++i) {
    std::snprintf(name, sizeof name, "VAR_%06d", i);
    steps.emplace_back(name, "v" + std::to_string(i));
  }
  return steps;
}

// The reference for what a list of steps means: a later text replaces an earlier one, and erasing
// an absent name does nothing. Steps a=1, remove a, a=4 leave a=4.
std::map<std::string, std::string> Applied(const std::vector<Step>& steps) {
  std::map<std::string, std::string> out;
  for (const auto& [name, text] : steps) {
    if (text) {
      out.insert_or_assign(name, *text);
    } else {
      out.erase(name);
    }
  }
  return out;
}

TEST(StringMapBuilderTest, BuildsTheMapTheEntriesSay) {
  // Already the second name is smaller than the first, so the builder leaves its in-order state
  // and Build has to sort all 40 entries.
  std::vector<Step> descending = Ascending(40);
  std::reverse(descending.begin(), descending.end());
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"empty", {}},
      {"one entry", {{"A", "1"}}},
      {"fifteen entries: the one-byte header", Ascending(15)},
      {"sixteen entries: the three-byte header", Ascending(16)},
      {"65,535 entries", Ascending(65535)},
      {"65,536 entries: the five-byte header", Ascending(65536)},
      {"out of order", {{"b", "2"}, {"a", "1"}, {"c", "3"}}},
      {"descending", descending},
      {"a name given twice: the last counts", {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
      {"twice in a row", {{"a", "1"}, {"a", "2"}}},
      {"a removal drops what came before", {{"a", "1"}, {"b", "2"}, {"a", std::nullopt}}},
      {"given again after its removal", {{"a", "1"}, {"a", std::nullopt}, {"a", "4"}}},
      {"a removal of a name never given", {{"a", "1"}, {"z", std::nullopt}}},
      {"only removals", {{"a", std::nullopt}}},
      {"empty names and texts", {{"", ""}, {"a", ""}}},
      {"long texts", {{"a", std::string(70000, 'x')}, {"b", std::string(300, 'y')}}},
      {"bytes above 0x7f sort after ASCII", {{"\xc3\xa9t\xc3\xa9", "1"}, {"Z", "2"}}},
  };
  // An object type with the map as one attribute, so each case is also encoded and decoded while
  // nested in a larger value.
  const Type object = Type::Object({{"vars", Type::Map(Type::String())}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringMapBuilder builder;
    // Far less than the larger cases need, so they also exercise growth past the hint.
    builder.Reserve(64);
    for (const auto& [name, text] : c.steps) {
      if (text) {
        builder.Add(name, *text);
      } else {
        builder.Remove(name);
      }
    }
    const Value built = builder.Build();
    const Value expected = Expected(Applied(c.steps));
    // Comparing bytes pins the header length and the entry order too: 15 entries must get a
    // one-byte header and 16 a three-byte one, just as in the reference.
    EXPECT_EQ(EncodeMsgpack(built), EncodeMsgpack(expected));
    EXPECT_EQ(built, expected);
    EXPECT_EQ(built.Length(), expected.Length());
    EXPECT_EQ(built.AsStringMap(), expected.AsStringMap());
    // Inside a state, through the host's encoding and back.
    const Value state = Value::Object(object, {{"vars", built}});
    // The decode result is dereferenced below, so a failed decode has to end the test here.
    auto back = DecodeMsgpack(EncodeMsgpack(state), object);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->GetAttr("vars"), expected);
  }
}

TEST(StringMapBuilderTest, StartsEmptyAfterBuildAndClear) {
  StringMapBuilder builder;
  // Descending names send the first Build through the sorting path, which reads the builder's
  // bytes without moving them out. Only the Clear at the end of Build keeps a and b out of the
  // next map.
  builder.Add("b", "1");
  builder.Add("a", "2");
  (void)builder.Build();
  builder.Add("c", "3");
  EXPECT_EQ(builder.Build(), Expected({{"c", "3"}}));
  // The larger name z comes before the Clear, so the next map shows that neither the entry nor its
  // name outlives it.
  builder.Add("z", "1");
  builder.Clear();
  builder.Add("a", "1");
  EXPECT_EQ(builder.Build(), Expected({{"a", "1"}}));
}

// The items are string views, so the value they are read from has to live through the comparison;
// that is why the built map is held in a variable.
TEST(StringMapBuilderTest, ItemsReadBackAsViews) {
  StringMapBuilder builder;
  builder.Add("a", "1");
  builder.Add("b", "");
  const Value built = builder.Build();
  using Items = std::vector<std::pair<std::string_view, std::string_view>>;
  EXPECT_EQ(built.StringMapItems(), (Items{{"a", "1"}, {"b", ""}}));
  EXPECT_EQ(Expected({{"a", "1"}, {"b", ""}}).StringMapItems(), (Items{{"a", "1"}, {"b", ""}}));
  EXPECT_TRUE(Value::Null(Type::Map(Type::String())).StringMapItems().empty());
}

// The entries of an app's map that a state's map names, from either form of
// either map.
TEST(StringMapEntriesNamedInTest, KeepsTheNamedEntriesInOneWalk) {
  using Map = std::map<std::string, std::string>;
  // Where both maps hold a name, their texts differ, so the wanted map shows that texts are taken
  // from the first map and that the second supplies names only.
  struct Case {
    const char* name;
    Map all, names, want;
  } cases[] = {
      {"every entry named",
       {{"A", "1"}, {"B", "2"}},
       {{"A", "x"}, {"B", "y"}},
       {{"A", "1"}, {"B", "2"}}},
      {"some named", {{"A", "1"}, {"B", "2"}, {"C", "3"}}, {{"B", ""}}, {{"B", "2"}}},
      {"names the map lacks", {{"B", "2"}}, {{"A", ""}, {"B", ""}, {"C", ""}}, {{"B", "2"}}},
      {"nothing named", {{"A", "1"}}, {}, {}},
      {"an empty map", {}, {{"A", ""}}, {}},
      {"first and last only",
       {{"A", "1"}, {"B", "2"}, {"C", "3"}},
       {{"A", ""}, {"C", ""}},
       {{"A", "1"}, {"C", "3"}}},
  };
  // A std::map iterates in ascending key order, so these maps are built without a sort.
  const auto packed = [](const Map& m) {
    StringMapBuilder b;
    for (const auto& [k, v] : m) b.Add(k, v);
    return b.Build();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All four pairings of packed and entry-by-entry maps must give the same result.
    for (bool packed_all : {true, false}) {
      for (bool packed_names : {true, false}) {
        const Value all = packed_all ? packed(c.all) : Expected(c.all);
        const Value names = packed_names ? packed(c.names) : Expected(c.names);
        const Value got = StringMapEntriesNamedIn(all, names);
        EXPECT_EQ(got, Expected(c.want));
        EXPECT_EQ(EncodeMsgpack(got), EncodeMsgpack(Expected(c.want)));
      }
    }
  }
  // Unknown and null entries of the names name nothing.
  const Value names = Value::Map(Type::String(), {{"A", Value::Unknown(Type::String())},
                                                  {"B", Value::Null(Type::String())},
                                                  {"C", Value::String("")}});
  // C counts as named although its text is empty: what matters is that the entry is known, not
  // what it holds.
  EXPECT_EQ(StringMapEntriesNamedIn(packed({{"A", "1"}, {"B", "2"}, {"C", "3"}}), names),
            Expected({{"C", "3"}}));
  // A null map gives an empty map, not a null one.
  EXPECT_EQ(StringMapEntriesNamedIn(Value::Null(Type::Map(Type::String())), names), Expected({}));
}

// Null and unknown entries, in either map and either form (a map decoded from
// a state is kept packed with them): those of the names name nothing, those
// of the app's map are neither kept nor count as unnamed.
TEST(StringMapEntriesNamedInTest, NullAndUnknownEntriesOfEitherMap) {
  const Type type = Type::Map(Type::String());
  const Value unknown = Value::Unknown(Type::String()), null = Value::Null(Type::String());
  const Value all = Value::Map(Type::String(), {{"A", Value::String("1")},
                                                {"B", null},
                                                {"C", Value::String("3")},
                                                {"D", unknown},
                                                {"E", Value::String("5")}});
  const auto str = [](const char* s) { return Value::String(s); };
  struct Case {
    const char* name;
    Value names, want;
  } cases[] = {
      {"every known entry named: the map itself",
       Value::Map(Type::String(), {{"A", str("")}, {"C", str("")}, {"E", str("")}}), all},
      {"the last unnamed",
       Value::Map(Type::String(), {{"A", str("")}, {"B", str("")}, {"C", str("")}, {"D", str("")}}),
       Expected({{"A", "1"}, {"C", "3"}})},
      {"names that are null or unknown",
       Value::Map(Type::String(), {{"A", unknown}, {"C", null}, {"E", str("")}}),
       Expected({{"E", "5"}})},
  };
  const auto decoded = [&type](const Value& v) {
    auto d = DecodeMsgpack(EncodeMsgpack(v), type);
    EXPECT_TRUE(d.ok());
    return *d;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool packed_all : {true, false}) {
      for (bool packed_names : {true, false}) {
        const Value got = StringMapEntriesNamedIn(packed_all ? decoded(all) : all,
                                                  packed_names ? decoded(c.names) : c.names);
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(EncodeMsgpack(got), EncodeMsgpack(c.want));
      }
    }
  }
}

}  // namespace
}  // namespace framework
