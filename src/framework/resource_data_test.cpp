#include "framework/resource_data.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/fake_log.h"

namespace framework {
namespace {

// Built on the first call and shared from then on. WithIdAttribute supplies "id", which the states
// below set although the list does not declare it. "uuid" is computed only while "vars" is
// optional and computed, so both kinds of computed attribute are covered.
std::shared_ptr<const Schema> TestSchema() {
  static const auto schema = std::make_shared<const Schema>(WithIdAttribute(Schema{
      {"name", Attribute::String().Required()},
      {"count", Attribute::Int().Optional()},
      {"on", Attribute::Bool().Optional()},
      {"tags", Attribute::List(Attribute::String()).Optional()},
      {"vars", Attribute::Map(Attribute::String()).Optional().Computed()},
      {"org", Attribute::ListOf(Schema{
                                    {"name", Attribute::String().Required()},
                                    {"locked", Attribute::Bool().Optional()},
                                })
                  .Optional()},
      {"uuid", Attribute::String().Computed()},
  }));
  return schema;
}

// Names only the attributes a test cares about; one left out of `attrs` reads as null. PriorState
// relies on this for "on" and "uuid".
Value Obj(std::map<std::string, Value> attrs) {
  return Value::Object(TestSchema()->ImpliedType(), std::move(attrs));
}

// Returns a whole "org" value, a list with exactly one record. `t` is the list type taken from the
// schema, so t.Element() is the record's object type and follows the schema when that changes.
Value Org(const std::string& name, bool locked) {
  Type t = TestSchema()->Find("org")->ImpliedType();
  return Value::List(t.Element(), {Value::Object(t.Element(), {{"name", Value::String(name)},
                                                                {"locked", Value::Bool(locked)}})});
}

// Built afresh on each call, so a test can hand one copy to the object and compare the result with
// another. Several cases depend on its details: the explicit 0 in "count", the missing "on" and
// "uuid", and the map key "A.B" that contains a dot.
Value PriorState() {
  return Obj({{"id", Value::String("app-1")},
              {"name", Value::String("app")},
              {"count", Value::Int(0)},
              {"tags", Value::StringList({"a", "b"})},
              {"vars", Value::StringMap({{"A.B", "dotted"}, {"C", "c"}})},
              {"org", Org("team", true)}});
}

TEST(ResourceDataTest, GetReadsZeroValuesAndGetOkOnlySeesNonZeroValues) {
  ResourceData d(TestSchema(), PriorState());
  struct Case {
    const char* key;
    const char* get;  // DebugString of Get
    bool ok;
  };
  const Case cases[] = {
      {"name", "\"app\"", true},
      {"count", "0", false},          // an explicit 0 reads as not set
      {"on", "false", false},         // null reads as false
      {"uuid", "\"\"", false},        // null reads as ""
      {"tags", "[\"a\", \"b\"]", true},
      {"tags.1", "\"b\"", true},
      {"tags.5", "\"\"", false},      // beyond the end
      {"tags.#", "2", true},
      {"vars.A.B", "\"dotted\"", true},  // the rest of the key is the map key
      {"vars.%", "2", true},
      {"org.0.name", "\"team\"", true},
      {"org.0.locked", "true", true},
      {"org.1.name", "\"\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(d.Get(c.key).DebugString(), c.get);
    EXPECT_EQ(d.GetOk(c.key).second, c.ok);
  }
  EXPECT_EQ(d.Id(), "app-1");
  EXPECT_EQ(d.GetString("name"), "app");
  EXPECT_EQ(d.GetStringMap("vars").at("C"), "c");
}

// HasChange compares values after nulls are read as zero, and it works at any depth. Flipping
// "locked" from true to false changes "org" and "org.0.locked" but leaves "org.0.name" unchanged;
// dropping the entry "A.B" changes "vars" as a whole.
TEST(ResourceDataTest, ChangesCompareThePriorStateWithThePlanAndWrites) {
  Value planned = Obj({{"id", Value::String("app-1")},
                       {"name", Value::String("renamed")},
                       {"count", Value::Null(Type::Number())},  // 0 -> null: no change
                       {"tags", Value::StringList({"a", "b"})},
                       {"vars", Value::StringMap({{"C", "c"}})},
                       {"org", Org("team", false)},
                       {"uuid", Value::Unknown(Type::String())}});
  ResourceData d(TestSchema(), PriorState(), planned);
  // An Error converts to true when it holds a failure, so ASSERT_FALSE means the write was
  // accepted. "on" is null in both the prior state and the plan, so this write alone makes it
  // count as changed.
  ASSERT_FALSE(d.Set("on", true));
  struct Case {
    const char* key;
    bool changed;
  };
  const Case cases[] = {
      {"name", true}, {"count", false}, {"tags", false},       {"vars", true},
      {"org", true},  {"org.0.locked", true}, {"org.0.name", false}, {"on", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(d.HasChange(c.key), c.changed);
  }
  auto [old_name, new_name] = d.GetChange("name");
  EXPECT_EQ(old_name.AsString(), "app");
  EXPECT_EQ(new_name.AsString(), "renamed");
  // An unknown planned value reads as the zero value.
  EXPECT_EQ(d.GetString("uuid"), "");
  // The plan holds an unknown here, not a missing value, and GetOk still reports it as not set.
  EXPECT_FALSE(d.GetOk("uuid").second);
}

// With no prior object the comparison is stricter than in an update. A planned false counts as a
// change against nothing, although elsewhere null and false read alike.
TEST(ResourceDataTest, DuringACreateEverythingWithAValueCountsAsChanged) {
  Value planned = Obj({{"name", Value::String("app")},
                       {"on", Value::Bool(false)},
                       {"id", Value::Unknown(Type::String())}});
  // A null of the full object type stands for "no prior object"; it still carries the schema's
  // type.
  ResourceData d(TestSchema(), Value::Null(TestSchema()->ImpliedType()), planned);
  d.MarkNewResource();
  EXPECT_TRUE(d.HasChange("name"));
  EXPECT_TRUE(d.HasChange("on"));  // configured false still counts
  // "count" and "uuid" are absent from the plan, so they have no value that could count as a
  // change.
  EXPECT_FALSE(d.HasChange("count"));
  EXPECT_FALSE(d.HasChange("uuid"));
}

TEST(ResourceDataTest, SetChecksTheShapeAndConverts) {
  struct Case {
    const char* key;
    Value value;
    const char* error;  // nullptr: accepted
    const char* read;   // DebugString of Get afterwards; null: not read (no such key)
  };
  const Case cases[] = {
      {"name", Value::String("x"), nullptr, "\"x\""},
      {"name", Value::Int(5), nullptr, "\"5\""},
      {"count", Value::String("12"), nullptr, "12"},
      {"count", Value::String("twelve"), "count: the text is not a number", "0"},
      {"name", Value::StringList({"a"}), "name: a value of type string is required, got list of string",
       "\"app\""},
      {"tags", Value::StringSet({"x"}), nullptr, "[\"x\"]"},
      {"vars", Value::ObjectOf({{"K", Value::Bool(true)}}), nullptr, "{\"K\" = \"true\"}"},
      {"org.0.locked", Value::Bool(false), nullptr, "false"},
      {"org.3.locked", Value::Bool(false), "cannot set \"org.3.locked\": index 3 is out of range",
       "false"},
      {"missing", Value::String("x"), "invalid attribute key \"missing\"", nullptr},
      {"tags.#", Value::Int(1), "cannot set \"tags.#\": it is a count", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value.DebugString());
    ResourceData d(TestSchema(), PriorState());
    base::Error err = d.Set(c.key, c.value);
    if (c.error == nullptr) {
      EXPECT_FALSE(err) << err.message();
    } else {
      EXPECT_EQ(err.message(), c.error);
    }
    if (c.read != nullptr) {
      EXPECT_EQ(d.Get(c.key).DebugString(), c.read);
    }
  }
}

TEST(ResourceDataTest, SetWritesNestedBlocksFromRecords) {
  ResourceData d(TestSchema(), PriorState());
  ASSERT_FALSE(d.Set("org", std::vector<Record>{{{"name", Value::String("t2")}}}));
  EXPECT_EQ(d.GetString("org.0.name"), "t2");
  // The write replaces the whole list instead of merging into it. The prior record had "locked"
  // set to true; the new record leaves it out, so it becomes null and does not inherit the old
  // value.
  EXPECT_TRUE(d.Get("org").Elements()[0].GetAttr("locked").IsNull());
  // Unknown names inside a record are refused as well, and the error gives the position of the
  // record, here "org.0".
  EXPECT_EQ(d.Set("org", std::vector<Record>{{{"bogus", Value::String("x")}}}).message(),
            "org.0: invalid or unknown key: bogus");
}

// A typo in a key must never read as a zero value.
TEST(ResourceDataTest, AKeyTheSchemaDoesNotHaveFailsLoudly) {
  ResourceData d(TestSchema(), PriorState());
  struct Case {
    const char* name;
    std::function<void()> read;
    const char* log;
  };
  const Case cases[] = {
      {"Get", [&] { (void)d.Get("nmae"); },
       "[ERROR] Get of a key the schema does not have: invalid attribute key \"nmae\""},
      {"GetOk", [&] { (void)d.GetOk("org.0.nmae"); },
       "[ERROR] GetOk of a key the schema does not have: invalid attribute key \"org.0.nmae\""},
      {"HasChange", [&] { (void)d.HasChange("tags.first"); },
       "[ERROR] HasChange of a key the schema does not have: invalid attribute key "
       "\"tags.first\""},
      {"GetChange", [&] { (void)d.GetChange("name.0"); },
       "[ERROR] GetChange of a key the schema does not have: invalid attribute key \"name.0\""},
      {"SetPartial", [&] { d.SetPartial("nmae"); },
       "[ERROR] SetPartial of a key the schema does not have: invalid attribute key \"nmae\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::LogCapture log;
    EXPECT_DEBUG_DEATH(c.read(), "read of a key the schema does not have");
#ifdef NDEBUG
    EXPECT_EQ(log.Lines(), std::vector<std::string>{c.log});
#endif
  }
  EXPECT_EQ(d.Set("nmae", "x").message(), "invalid attribute key \"nmae\"");
}

// SetAll answers with the last write only; SetAllCollect with every failed
// write; SetAllOrWarn logs every failed write and answers nothing. All carry
// out every write that is well formed, in order.
TEST(ResourceDataTest, SetAllWritesInOrderAndReportsTheLastOrEveryFailure) {
  const std::vector<AttributeWrite> writes = {
      {"count", "twelve"},
      {"name", "first"},
      {"name", "second"},  // the later write of a key wins
      {"on", true},
      {"tags", std::vector<std::string>{"x", "y"}},
      {"org", std::vector<Record>{{{"name", Value::String("t2")}}}},
      {"missing", 1},
      {"count", 7},
  };
  using Writer = std::function<base::Error(ResourceData&, const std::vector<AttributeWrite>&)>;
  const Writer or_warn = [](ResourceData& d, const std::vector<AttributeWrite>& w) {
    d.SetAllOrWarn(w);
    return base::Error();
  };
  struct Case {
    const char* name;
    Writer set;
    std::vector<AttributeWrite> writes;
    const char* error;                       // "": none
    std::vector<std::string> warnings = {};  // the lines logged
  };
  const Case cases[] = {
      {"SetAll, the last write succeeds", &ResourceData::SetAll, writes, ""},
      {"SetAll, the last write fails",
       &ResourceData::SetAll,
       {{"count", 7}, {"vars", 3.5}},
       "vars: a value of type map of string is required, got number"},
      {"SetAllCollect", &ResourceData::SetAllCollect, writes,
       "2 errors occurred:\n\t* count: the text is not a number\n\t* invalid attribute key "
       "\"missing\"\n\n"},
      {"SetAllCollect, all succeed",
       &ResourceData::SetAllCollect,
       {{"name", "first"}, {"count", int64_t{7}}},
       ""},
      {"SetAllOrWarn",
       or_warn,
       writes,
       "",
       {"[WARN] Error setting count: count: the text is not a number",
        "[WARN] Error setting missing: invalid attribute key \"missing\""}},
      {"SetAllOrWarn, all succeed", or_warn, {{"name", "first"}, {"count", 7}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResourceData d(TestSchema(), PriorState());
    fake::LogCapture log;
    base::Error err = c.set(d, c.writes);
    EXPECT_EQ(err.message(), c.error);
    EXPECT_EQ(log.Lines(), c.warnings);
    EXPECT_EQ(d.GetInt("count"), 7);
  }
  ResourceData d(TestSchema(), PriorState());
  ASSERT_FALSE(d.SetAll(writes));
  EXPECT_EQ(d.GetString("name"), "second");
  EXPECT_TRUE(d.GetBool("on"));
  EXPECT_EQ(d.GetStringList("tags"), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(d.GetString("org.0.name"), "t2");
}

// State has to turn planned unknowns into something that can be stored. A value written by the
// operation comes first; without one, an unknown falls back to the prior value, or to null when
// there was no prior object.
TEST(ResourceDataTest, StateKeepsWhatTheOperationLeftUnset) {
  const Type t = TestSchema()->ImpliedType();
  Value planned = Obj({{"name", Value::String("app")},
                       {"vars", Value::Unknown(Type::Map(Type::String()))},
                       {"uuid", Value::Unknown(Type::String())},
                       {"id", Value::Unknown(Type::String())}});
  {
    SCOPED_TRACE("create: unknowns the operation did not set become null");
    ResourceData d(TestSchema(), Value::Null(t), planned);
    // The planned "id" is unknown and there is no prior one to fall back to, so a create has to
    // set it.
    d.SetId("new");
    ASSERT_FALSE(d.Set("uuid", "u-1"));
    Value s = d.State();
    EXPECT_EQ(s.GetAttr("id").AsString(), "new");
    EXPECT_EQ(s.GetAttr("uuid").AsString(), "u-1");
    EXPECT_TRUE(s.GetAttr("vars").IsNull());
    EXPECT_FALSE(s.ContainsUnknown());
  }
  {
    SCOPED_TRACE("update: unknowns keep the prior value");
    ResourceData d(TestSchema(), PriorState(), planned);
    Value s = d.State();
    EXPECT_EQ(s.GetAttr("vars"), PriorState().GetAttr("vars"));
    // No SetId was called: the unknown "id" falls back to "app-1" in the same way as "vars" does.
    EXPECT_EQ(s.GetAttr("id").AsString(), "app-1");
  }
  {
    SCOPED_TRACE("an empty identifier means gone");
    ResourceData d(TestSchema(), PriorState());
    // The other attributes still have values, yet the whole state becomes null, since the
    // identifier alone decides whether the object exists.
    d.SetId("");
    EXPECT_TRUE(d.State().IsNull());
  }
}

TEST(ResourceDataTest, PartialModeKeepsPriorValuesOfUnmarkedAttributesOnFailure) {
  Value planned = Obj({{"id", Value::String("app-1")},
                       {"name", Value::String("renamed")},
                       {"tags", Value::StringList({"z"})},
                       {"vars", PriorState().GetAttr("vars")}});
  ResourceData d(TestSchema(), PriorState(), planned);
  // Once partial mode is on, a failed operation keeps planned values just for the attributes named
  // through SetPartial. Here "name" is marked and "tags" is not.
  d.Partial(true);
  d.SetPartial("name");
  Value failed = d.State(/*operation_failed=*/true);
  EXPECT_EQ(failed.GetAttr("name").AsString(), "renamed");
  EXPECT_EQ(failed.GetAttr("tags"), PriorState().GetAttr("tags"));
  // On success the marks have no effect and the whole plan is taken, including the unmarked
  // "tags". Asking the same object twice also shows that the first State call leaves the second
  // one's answer alone.
  Value succeeded = d.State(/*operation_failed=*/false);
  EXPECT_EQ(succeeded.GetAttr("tags"), Value::StringList({"z"}));
}

// Without partial mode, what a failed update did is judged by its writes. "name" and "count" were
// planned but not written, so they go back to "app" and 0.
TEST(ResourceDataTest, AFailedUpdateKeepsWhatItSetAndThePriorValueOfTheRest) {
  Value planned = Obj({{"id", Value::String("app-1")},
                       {"name", Value::String("renamed")},
                       {"count", Value::Int(3)},
                       {"tags", Value::StringList({"z"})},
                       {"vars", PriorState().GetAttr("vars")},
                       {"org", Org("team", true)}});
  ResourceData d(TestSchema(), PriorState(), planned);
  d.SetId("renamed");
  // The value equals the planned one, so this write changes nothing that a read would show. It
  // still matters, because it marks "tags" as done and keeps ["z"] after the failure.
  ASSERT_FALSE(d.Set("tags", std::vector<std::string>{"z"}));
  Value failed = d.State(/*operation_failed=*/true);
  EXPECT_EQ(failed.GetAttr("id").AsString(), "renamed");
  EXPECT_EQ(failed.GetAttr("tags"), Value::StringList({"z"}));
  EXPECT_EQ(failed.GetAttr("name").AsString(), "app");
  EXPECT_EQ(failed.GetAttr("count").AsInt(), 0);
  EXPECT_EQ(d.State(/*operation_failed=*/false).GetAttr("count").AsInt(), 3);
}

// What one step of a call keeps for the next: taken once, found only under
// its key and its type, and no part of the state.
TEST(ResourceDataTest, AKeptAnswerIsTakenOnceUnderItsKeyAndType) {
  ResourceData d(TestSchema(), PriorState());
  const Value before = d.State();
  d.KeepAnswer("GET /apps/app-1", std::string("first"));
  d.KeepAnswer("GET /apps/app-1", std::string("record"));  // a later answer replaces it
  d.KeepAnswer("GET /teams/apps/app-1", true);
  EXPECT_EQ(d.State(), before);

  EXPECT_EQ(d.TakeAnswer<std::string>("GET /apps/other"), std::nullopt);
  EXPECT_EQ(d.TakeAnswer<std::string>("GET /apps/app-1"), "record");
  EXPECT_EQ(d.TakeAnswer<std::string>("GET /apps/app-1"), std::nullopt);
  // Asked as another type it is not found, and not kept any longer either.
  EXPECT_EQ(d.TakeAnswer<int>("GET /teams/apps/app-1"), std::nullopt);
  EXPECT_EQ(d.TakeAnswer<bool>("GET /teams/apps/app-1"), std::nullopt);
}

TEST(ResourceDiffTest, SetNewAndForceNewFollowTheirRules) {
  Value prior = PriorState();
  Value planned = Obj({{"id", Value::String("app-1")},
                       {"name", Value::String("app")},
                       {"uuid", Value::String("old")}});
  // The prior state has no "uuid" while the plan has "old", which lets the test tell the two
  // sources apart.
  ResourceDiff diff(TestSchema(), prior, planned, planned);
  EXPECT_EQ(diff.SetNew("name", "x").message(),
            "cannot plan \"name\": only computed attributes take planned values");
  // "name" is "app" on both sides, and replacement can be forced only for an attribute that
  // changes.
  EXPECT_EQ(diff.ForceNew("name").message(),
            "cannot force replacement for \"name\": it has no change");
  ASSERT_FALSE(diff.SetNew("uuid", "new"));
  auto [o, n] = diff.GetChange("uuid");
  // The old side is the prior state, where "uuid" is null and reads as "". It is not "old", the
  // planned value that SetNew has just replaced.
  EXPECT_EQ(o.AsString(), "");
  EXPECT_EQ(n.AsString(), "new");
  // Works for "uuid" because prior and planned value differ by now.
  ASSERT_FALSE(diff.ForceNew("uuid"));
  EXPECT_EQ(diff.ForcedNew(), (std::set<std::string>{"uuid"}));
  // Makes the planned value unknown, even though the plan passed in gave none for "vars".
  ASSERT_FALSE(diff.SetNewComputed("vars"));
  EXPECT_FALSE(diff.NewValueKnown("vars"));
}

}  // namespace
}  // namespace framework
