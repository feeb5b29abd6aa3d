/*
 * Checks planning, key parsing, set element identity and default filling against a single fixture
 * schema whose attributes each bring in a different planning rule. BaseConfig and PriorState are a
 * matched pair: planning the one against the other gives no change, so a test overrides just the
 * attributes it is about and whatever differs in the plan comes from them. Config and PriorState
 * build whole objects of the schema's type, PlanChange runs on them, and At and Paths turn the
 * result into text for comparison. A change to the fixture's defaults must be repeated in
 * PriorState, or the no-change cases start to report changes.
 */
#include "framework/plan.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>

#include "framework/diagnostics.h"
#include "framework/resource_data.h"
#include "framework/value_ops.h"

namespace framework {
namespace {

// The cast to unsigned char is needed because std::toupper is undefined for negative values other
// than EOF, which a plain char may hold.
std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// `env`: the environment the schema's defaults read.
Resource TestResource(std::map<std::string, std::string> env = {}) {
  Resource r;
  // Some attributes work in pairs with the tests: size stores upper case through its state
  // function, label ignores differences of case, and cidr and zone have defaults. Of the blocks,
  // rule is a set with a computed rid, tunnels is itself computed with computed members, and org
  // forces replacement as a whole.
  r.schema = Schema{
      {"name", Attribute::String().Required()},
      {"region", Attribute::String().Required().ForcesReplacement()},
      {"size", Attribute::String().Optional().WithStateFunc(
                   [](const Value& v) { return Upper(v.AsString()); })},
      {"label", Attribute::String().Optional().WithDiffSuppress(
                    [](const std::string&, const std::string& o, const std::string& n,
                       const ResourceData&) { return Upper(o) == Upper(n); })},
      {"cidr", Attribute::String().Optional().WithDefault(Value::String("10.0.0.0/16"))},
      {"zone", Attribute::String().Optional().WithDefaultFromEnv(
                   "QV_PLAN_TEST_ZONE",
                   [env](const std::string& name) {
                     // The lambda holds its own copy of the map, so it can still be called after
                     // TestResource returns. A name that is absent reads as empty text, and the
                     // default then falls back to z0.
                     auto it = env.find(name);
                     return it == env.end() ? std::string() : it->second;
                   },
                   Value::String("z0"))},
      {"stack", Attribute::String().Optional().Computed()},
      {"web_url", Attribute::String().Computed()},
      {"vars", Attribute::Map(Attribute::String()).Optional().Computed()},
      {"tags", Attribute::Set(Attribute::String()).Optional()},
      {"rule", Attribute::SetOf(Schema{
                                    {"action", Attribute::String().Required()},
                                    {"source", Attribute::String().Required()},
                                    {"rid", Attribute::String().Computed()},
                                })
                   .Optional()},
      {"tunnels", Attribute::ListOf(Schema{
                                        {"ip", Attribute::String().Optional().Computed()},
                                        {"key", Attribute::String().Optional().Computed()},
                                    })
                      .Optional()
                      .Computed()},
      {"org", Attribute::ListOf(Schema{
                                    {"name", Attribute::String().Required()},
                                    {"locked", Attribute::Bool().Optional()},
                                })
                  .Optional()
                  .ForcesReplacement()},
  };
  return r;
}

// Built once, with no environment entries, and shared by the tests. A test that changes a default
// or supplies an environment has to build its own schema, because this one would not show the
// change.
const std::shared_ptr<const Schema>& TestSchema() {
  static const auto schema = std::make_shared<const Schema>(WithIdAttribute(TestResource().schema));
  return schema;
}

// The object type that every fixture value is built with. It also suits schemas that differ from
// TestSchema only in their defaults, since these do not alter attribute types.
const Type& TestType() {
  static const Type t = TestSchema()->ImpliedType();
  return t;
}

// The name must be that of a block or collection in the fixture schema, because the lookup result
// is dereferenced unchecked.
Type ElemType(const std::string& name) { return TestType().Attribute(name)->Element(); }

// The caller chooses rid to say which side the element is on: null for a configuration, which
// cannot set a computed attribute, and a known value such as "r1" for a stored state.
Value Rule(const std::string& action, const std::string& source, Value rid) {
  return Value::Object(ElemType("rule"), {{"action", Value::String(action)},
                                          {"source", Value::String(source)},
                                          {"rid", std::move(rid)}});
}

Value Rules(std::vector<Value> rules) { return Value::Set(ElemType("rule"), std::move(rules)); }

Value Tunnels(std::vector<Value> t) { return Value::List(ElemType("tunnels"), std::move(t)); }
Value Tunnel(Value ip, Value key) {
  return Value::Object(ElemType("tunnels"), {{"ip", std::move(ip)}, {"key", std::move(key)}});
}

// A list with one block. The optional locked is left out and so reads as null.
Value Orgs(const std::string& name) {
  return Value::List(ElemType("org"),
                     {Value::Object(ElemType("org"), {{"name", Value::String(name)}})});
}

Value S(const std::string& s) { return Value::String(s); }
Value NullS() { return Value::Null(Type::String()); }

// The minimal configuration and the state an apply of it leaves.
std::map<std::string, Value> BaseConfig() {
  // Blocks are given as empty collections rather than null, the form in which the host sends them.
  // Attributes not listed, such as cidr and stack, read as null, which leaves them to their
  // defaults or to the computed rule.
  return {{"name", S("app")},
          {"region", S("eu")},
          {"rule", Rules({})},
          {"tunnels", Tunnels({})},
          {"org", Value::List(ElemType("org"), {})}};
}

Value Config(std::map<std::string, Value> overrides) {
  auto attrs = BaseConfig();
  // An override replaces a base entry or adds a new one. To unset a base attribute a test must
  // pass an explicit null, as there is no way to remove an entry.
  for (auto& [k, v] : overrides) attrs.insert_or_assign(k, std::move(v));
  return Value::Object(TestType(), std::move(attrs));
}

Value PriorState(std::map<std::string, Value> overrides = {}) {
  // Here cidr and zone equal the schema's defaults; otherwise an empty override list would already
  // plan a change. The state has one tunnel while BaseConfig has none, and this is still no
  // change, because a computed block the configuration leaves empty keeps its prior value.
  std::map<std::string, Value> attrs = {
      {"id", S("app-1")},
      {"name", S("app")},
      {"region", S("eu")},
      {"cidr", S("10.0.0.0/16")},
      {"zone", S("z0")},
      {"stack", S("stack-1")},
      {"web_url", S("https://app")},
      {"vars", Value::StringMap({})},
      {"tags", Value::StringSet({})},
      {"rule", Rules({})},
      {"tunnels", Tunnels({Tunnel(S("1.1.1.1"), S("k1"))})},
      {"org", Value::List(ElemType("org"), {})},
  };
  for (auto& [k, v] : overrides) attrs.insert_or_assign(k, std::move(v));
  return Value::Object(TestType(), std::move(attrs));
}

// Reads one planned value by its flat key, for example tunnels.0.key, and returns its debug text.
// Text values come back in quotes, while null and unknown do not, so the three cannot be confused.
// A key that does not parse or leads nowhere gives a marker in angle brackets instead of ending
// the test.
std::string At(const Value& planned, const std::string& key) {
  auto kp = ParseKey(*TestSchema(), key);
  if (!kp.ok()) return "<bad key>";
  auto v = Lookup(planned.GetAttr(kp->attribute), kp->steps);
  return v ? v->DebugString() : "<missing>";
}

// Keeps the order of the plan, so the expected lists in the tests also fix that order, with id
// last.
std::vector<std::string> Paths(const std::vector<AttributePath>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(FormatPath(p));
  return out;
}

// A customize-diff hook in the manner of a local checksum: when `label` names a
// "file", the planned web_url becomes its checksum and forces replacement.
base::Error ChecksumHook(ResourceDiff& d, const Meta&) {
  // Any other label leaves the plan alone, so the hook can be installed without affecting
  // unrelated attributes.
  if (d.GetString("label") != "file") return base::Error();
  const std::string sum = "sum-2";
  // The second of the pair is the planned value. With a prior web_url of "sum-1" it differs from
  // "sum-2" and the hook goes on; with "sum-2" it returns here, and the plan must then report no
  // change.
  if (d.GetChange("web_url").second.AsString() == sum) return base::Error();
  // An error converts to true, so a failed SetNew is returned at once and ForceNew is not reached.
  if (base::Error e = d.SetNew("web_url", sum)) return e;
  return d.ForceNew("web_url");
}

TEST(PlanTest, ComputesTheChangeAttributeByAttribute) {
  const Value none = Value::Null(TestType());
  // One planning run and its expected outcome. An expected map lists just the keys that matter to
  // the case; planned values outside it are not checked, except that an unchanged plan is compared
  // whole with the prior.
  struct Case {
    const char* name;
    Value prior;
    Value config;
    bool hook;
    bool changed;
    bool replace;
    std::vector<std::string> requires_replace;
    std::map<std::string, std::string> planned;  // key -> DebugString
  };
  // A worked case: region goes from "eu" to "us" and forces replacement, so id, web_url, stack and
  // tunnels, which the configuration leaves unset, become unknown, while name stays "app" because
  // it is configured. In the update in place nothing forces replacement, so the same computed
  // values are carried over from the prior state. On a create, region is listed as forcing
  // replacement although replace is false, since its value differs from null; org is empty and is
  // therefore not listed.
  const Case cases[] = {
      {"create: computed attributes are unknown, defaults filled, id to be computed",
       none,
       Config({{"tunnels", Tunnels({Tunnel(S("2.2.2.2"), NullS())})}}),
       false,
       true,
       false,
       {"region", "id"},
       {{"id", "<unknown>"},
        {"web_url", "<unknown>"},
        {"stack", "<unknown>"},
        {"vars", "<unknown>"},
        {"cidr", "\"10.0.0.0/16\""},
        {"zone", "\"z0\""},
        {"tunnels.0.ip", "\"2.2.2.2\""},
        {"tunnels.0.key", "<unknown>"},  // nested computed, still null: unknown
        {"label", "null"}}},
      {"create: a computed block the configuration leaves out is unknown",
       none,
       Config({}),
       false,
       true,
       false,
       {"region", "id"},
       {{"tunnels", "<unknown>"}, {"org", "[]"}}},
      {"no change: the prior state itself", PriorState(), Config({}), false, false, false, {}, {}},
      {"state function: stored text equals the normalised configuration",
       PriorState({{"size", S("SMALL")}}), Config({{"size", S("small")}}), false, false, false,
       {}, {}},
      {"difference suppression keeps the prior value",
       PriorState({{"label", S("abc")}}), Config({{"label", S("ABC")}}), false, false, false,
       {}, {}},
      {"empty collections and nulls do not bounce",
       PriorState({{"tags", Value::StringSet({})}, {"vars", Value::StringMap({})}}),
       Config({{"tags", Value::Null(Type::Set(Type::String()))}}), false, false, false, {}, {}},
      {"in-place update keeps computed values and the id",
       PriorState(),
       Config({{"name", S("renamed")}, {"size", S("big")}}),
       false,
       true,
       false,
       {},
       {{"id", "\"app-1\""},
        {"name", "\"renamed\""},
        {"size", "\"BIG\""},
        {"web_url", "\"https://app\""},
        {"stack", "\"stack-1\""},
        {"tunnels.0.key", "\"k1\""}}},
      {"a change that forces replacement plans the new object",
       PriorState(),
       Config({{"region", S("us")}}),
       false,
       true,
       true,
       {"region", "id"},
       {{"id", "<unknown>"},
        {"web_url", "<unknown>"},
        {"stack", "<unknown>"},
        {"tunnels", "<unknown>"},
        {"name", "\"app\""}}},
      {"a change inside a block that forces replacement names the block",
       PriorState({{"org", Orgs("t1")}}),
       Config({{"org", Orgs("t2")}}),
       false,
       true,
       true,
       {"org", "id"},
       {{"org.0.name", "\"t2\""}}},
      {"set elements keep their computed values by hash; new ones are unknown",
       PriorState({{"rule", Rules({Rule("allow", "1.0.0.0/8", S("r1"))})}}),
       Config({{"rule", Rules({Rule("allow", "1.0.0.0/8", NullS()),
                               Rule("deny", "2.0.0.0/8", NullS())})}}),
       false,
       true,
       false,
       {},
       {{"rule.#", "<missing>"}}},
      {"an unknown configured value forces replacement when it may",
       PriorState(),
       Config({{"region", Value::Unknown(Type::String())}, {"name", Value::Unknown(Type::String())}}),
       false,
       true,
       true,
       {"region", "id"},
       {{"region", "<unknown>"}, {"name", "<unknown>"}}},
      {"the hook's planned value and forced replacement",
       PriorState({{"label", S("file")}, {"web_url", S("sum-1")}}),
       Config({{"label", S("file")}}),
       true,
       true,
       true,
       {"web_url", "id"},
       {{"web_url", "\"sum-2\""}, {"stack", "<unknown>"}, {"id", "<unknown>"}}},
      {"the hook finding nothing to do leaves no change",
       PriorState({{"label", S("file")}, {"web_url", S("sum-2")}}),
       Config({{"label", S("file")}}),
       true,
       false,
       false,
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh resource for each case keeps the hook from carrying over to the next one.
    Resource r = TestResource();
    if (c.hook) r.customize_diff = ChecksumHook;
    auto plan = PlanChange(r, TestSchema(), c.prior, c.config, Meta());
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    EXPECT_EQ(plan->changed, c.changed) << plan->planned.DebugString();
    EXPECT_EQ(plan->replace, c.replace);
    EXPECT_EQ(Paths(plan->requires_replace), c.requires_replace);
    // Equality is strict here: with a stored label "abc" and a configured "ABC", the plan must
    // hold "abc", not the configured spelling.
    if (!c.changed) {
      EXPECT_EQ(plan->planned, c.prior);
    }
    for (const auto& [key, want] : c.planned) {
      // In the table this text means that the key is not looked up. Set elements have no stable
      // index to name in a key, so the test after this one checks them by content.
      if (want == "<missing>") continue;
      EXPECT_EQ(At(plan->planned, key), want) << key;
    }
  }
}

// The configured elements have a null rid, yet the one that matches a prior element must take over
// its "r1". This works only if the computed rid does not count towards an element's identity; the
// element without a match gets an unknown rid.
TEST(PlanTest, SetElementsMatchPriorElementsByHash) {
  Value prior = PriorState({{"rule", Rules({Rule("allow", "1.0.0.0/8", S("r1"))})}});
  Value config = Config({{"rule", Rules({Rule("allow", "1.0.0.0/8", NullS()),
                                         Rule("deny", "2.0.0.0/8", NullS())})}});
  auto plan = PlanChange(TestResource(), TestSchema(), prior, config, Meta());
  ASSERT_TRUE(plan.ok());
  // The order of a set's elements is not something to rely on, so they are indexed by source,
  // which is unique within this set.
  std::map<std::string, std::string> rid_by_source;
  for (const auto& e : plan->planned.GetAttr("rule").Elements()) {
    rid_by_source[e.GetAttr("source").AsString()] = e.GetAttr("rid").DebugString();
  }
  EXPECT_EQ(rid_by_source["1.0.0.0/8"], "\"r1\"");
  EXPECT_EQ(rid_by_source["2.0.0.0/8"], "<unknown>");
}

// An element the read writes back with "" where the configuration left the
// attribute out is the same element to the set's identity and to the plan.
TEST(PlanTest, SetIdentityAndPlanEquivalenceReadNullsAlike) {
  const Attribute& rule = *TestSchema()->Find("rule");
  const Value with_null = Rule("allow", "", NullS());
  const Value with_empty = Rule("allow", "", S(""));
  // Leaves out both source and rid, where with_null gives source as empty text. Both forms must
  // hash alike, or a stored element would not be found again from its configuration.
  const Value configured = Value::Object(ElemType("rule"), {{"action", S("allow")}});
  EXPECT_EQ(HashElement(rule, with_null), HashElement(rule, configured));
  EXPECT_EQ(HashElement(rule, with_null), HashElement(rule, with_empty));
  EXPECT_TRUE(Equivalent(Rules({with_null}), Rules({configured})));

  // The stored element has a known rid and the configured one has neither rid nor source. They
  // must still match by hash, so that "r1" is carried over and no change remains.
  Value prior = PriorState({{"rule", Rules({Rule("allow", "", S("r1"))})}});
  auto plan = PlanChange(TestResource(), TestSchema(), prior,
                         Config({{"rule", Rules({configured})}}), Meta());
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  EXPECT_FALSE(plan->changed) << plan->planned.DebugString();
}

TEST(KeyPathTest, OneParserReadsEveryKeyAgainstTheSchema) {
  struct Case {
    const char* key;
    const char* path;  // FormatPath of the steps; nullptr: the key is refused
    // True for keys that ask for a size, ending in % for a map or # for a set; the path then leads
    // to the collection itself.
    bool count = false;
    // False for tunnels.0, which names a whole element of the block, so the parser returns a null
    // declaration for it.
    bool declared = true;  // the key names a declaration (not a whole record)
  };
  // The index rows mark the limit: nine digits are accepted even though no such element exists,
  // since parsing looks at the schema and not at a value, while ten digits, a sign or a letter are
  // refused. After the map vars, the rest of the key is one map key, so A.B is not split at its
  // dot.
  const Case cases[] = {
      {"name", "name"},
      {"vars.A.B", "vars[\"A.B\"]"},  // a map key may hold dots
      {"vars.%", "vars", true},
      {"tags.#", "tags", true},
      {"tunnels.0.ip", "tunnels[0].ip"},
      {"tunnels.0", "tunnels[0]", false, false},
      {"tunnels.999999999.ip", "tunnels[999999999].ip"},
      {"tunnels.1234567890.ip", nullptr},  // beyond any list
      {"tunnels.-1.ip", nullptr},
      {"tunnels.x.ip", nullptr},
      {"tunnels.0.nope", nullptr},
      {"nmae", nullptr},
      {"name.x", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    auto kp = ParseKey(*TestSchema(), c.key);
    // A refused key must be quoted in full in the message, whichever part of it was wrong.
    if (c.path == nullptr) {
      ASSERT_FALSE(kp.ok());
      EXPECT_EQ(kp.error().message(), std::string("invalid attribute key \"") + c.key + "\"");
      continue;
    }
    ASSERT_TRUE(kp.ok()) << kp.error().message();
    EXPECT_EQ(FormatPath(kp->steps), c.path);
    EXPECT_EQ(kp->count, c.count);
    EXPECT_EQ(kp->declaration != nullptr, c.declared);
  }
}

// Covers the order of precedence for zone: the configured "z-conf" wins over "z-env" from the
// environment, which wins over the fallback "z0" that the other tests see.
TEST(PlanTest, EnvironmentDefaultsWinOverTheFallbackAndLoseToTheConfiguration) {
  const Resource with_env = TestResource({{"QV_PLAN_TEST_ZONE", "z-env"}});
  // The schema is built from this resource because TestSchema has defaults that read an empty
  // environment. Only defaults differ, so values of TestType still fit.
  const auto schema = std::make_shared<const Schema>(WithIdAttribute(with_env.schema));
  auto from_env = PlanChange(with_env, schema, Value::Null(TestType()), Config({}), Meta());
  auto configured = PlanChange(with_env, schema, Value::Null(TestType()),
                               Config({{"zone", S("z-conf")}}), Meta());
  ASSERT_TRUE(from_env.ok());
  ASSERT_TRUE(configured.ok());
  EXPECT_EQ(At(from_env->planned, "zone"), "\"z-env\"");
  EXPECT_EQ(At(configured->planned, "zone"), "\"z-conf\"");
}

TEST(PlanTest, ErrorsOfDefaultsAndOfTheHookFailThePlan) {
  Resource bad_default = TestResource();
  // Replaces the whole declaration of cidr. It has to happen before WithIdAttribute builds the
  // schema below, since the plan gets its defaults from there.
  bad_default.schema.attributes["cidr"] =
      Attribute::String().Optional().WithDefaultFunc([]() -> base::Result<Value> {
        return base::Error::New("no network");
      });
  auto schema = std::make_shared<const Schema>(WithIdAttribute(bad_default.schema));
  // The configuration leaves cidr unset, which is what makes the plan ask for the default and meet
  // the failure.
  auto plan = PlanChange(bad_default, schema, Value::Null(TestType()), Config({}), Meta());
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().message(), "error getting default for \"cidr\": no network");

  Resource hooked = TestResource();
  // This prior and configuration would otherwise give no change, so the test also shows that the
  // hook runs in that case and that its error reaches the caller without added text.
  hooked.customize_diff = [](ResourceDiff&, const Meta&) { return base::Error::New("hook failed"); };
  auto failed = PlanChange(hooked, TestSchema(), PriorState(), Config({}), Meta());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "hook failed");
}

TEST(DefaultsTest, FillsNullsAndReportsBothKindsOfFailure) {
  // Here n is an integer with a textual default that cannot be converted, which provokes the
  // setting error, and d sits inside a block so that the two values of the nested flag give
  // different results.
  Schema schema{
      {"url", Attribute::String().Optional().WithDefault(Value::String("https://api"))},
      {"old", Attribute::String().Optional().WithDefault(Value::String("x")).Deprecated("gone")},
      {"n", Attribute::Int().Optional().WithDefault(Value::String("five"))},
      {"delays", Attribute::ListOf(Schema{{"d", Attribute::Int().Optional().WithDefault(
                                                     Value::Int(5))}})
                     .Optional()
                     .MaxItems(1)},
  };
  Type t = schema.ImpliedType();
  // The block delays has one element with nothing set in it. An element must exist for the nested
  // default to have somewhere to go.
  Value config = Value::Object(
      t, {{"delays", Value::List(t.Attribute("delays")->Element(),
                                 {Value::Object(t.Attribute("delays")->Element(), {})})}});
  // A failed conversion is collected and does not end the work: url still gets its default and
  // getting_error stays empty, as computing a default did not fail.
  DefaultsResult top = ApplyDefaults(schema, config, /*nested=*/false);
  EXPECT_FALSE(top.getting_error);
  EXPECT_EQ(top.value.GetAttr("url").AsString(), "https://api");
  EXPECT_TRUE(top.value.GetAttr("old").IsNull());  // deprecated attributes get no default
  ASSERT_EQ(top.setting_errors.size(), 1u);
  EXPECT_EQ(top.setting_errors[0].message(),
            "error setting default for \"n\": the text is not a number");
  // Without nesting the element is left as it was, so d is still null; the second call, on the
  // same configuration, fills it with 5.
  EXPECT_TRUE(top.value.GetAttr("delays").Elements()[0].GetAttr("d").IsNull());
  DefaultsResult nested = ApplyDefaults(schema, config, /*nested=*/true);
  EXPECT_EQ(nested.value.GetAttr("delays").Elements()[0].GetAttr("d").AsInt(), 5);
}

}  // namespace
}  // namespace framework
