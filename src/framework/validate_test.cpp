#include "framework/validate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace framework {
namespace {

// `env`: the environment the schema's defaults read.
Schema TestSchema(std::map<std::string, std::string> env = {}) {
  return Schema{
      {"name", Attribute::String().Required()},
      {"token", Attribute::String().Required().WithDefaultFromEnv(
                    "QV_VALIDATE_TEST_TOKEN",
                    [env](const std::string& name) {
                      // The lambda holds its own copy of env, because the parameter is gone once
                      // TestSchema returns while the schema lives on. A name that is not in the
                      // map gives an empty string, not a failure.
                      auto it = env.find(name);
                      return it == env.end() ? std::string() : it->second;
                    })},
      {"count", Attribute::Int().Optional()},
      {"uuid", Attribute::String().Computed()},
      {"file_path", Attribute::String().Optional()},
      {"file_url", Attribute::String().Optional().ConflictsWith({"file_path"})},
      {"old", Attribute::String().Optional().Deprecated("use name")},
      {"stage", Attribute::String().Optional().WithValidation(
                    [](const Value& v, const std::string& key) {
                      ValidationResult r;
                      // The two conditions are independent, and "warn" meets both: it is not
                      // "staging", so one value yields an error and a warning. The table expects
                      // the warning first although the error is added first here.
                      if (v.AsString() != "staging") {
                        r.errors.push_back(base::Error::New("expected " + key + " to be staging"));
                      }
                      if (v.AsString() == "warn") r.warnings.push_back("careful with " + key);
                      return r;
                    })},
      {"tags", Attribute::Set(Attribute::String()).Optional().MaxItems(2).MinItems(1)},
      {"delays", Attribute::ListOf(Schema{
                                       {"d", Attribute::Int().Optional().WithValidation(
                                                 [](const Value& v, const std::string& key) {
                                                   ValidationResult r;
                                                   // The key arrives as the full dotted path, so a -1
                                                   // in the first block reads "expected delays.0.d to
                                                   // be at least (0)".
                                                   if (v.AsInt() < 0) {
                                                     r.errors.push_back(base::Error::New(
                                                         "expected " + key + " to be at least (0)"));
                                                   }
                                                   return r;
                                                 })},
                                   })
                     .Optional()
                     .MaxItems(1)},
  };
}

// Starts from values for the two required attributes, so that a case shows only the diagnostics of
// what it sets itself.
Value Config(std::map<std::string, Value> attrs) {
  std::map<std::string, Value> all = {{"name", Value::String("n")}, {"token", Value::String("t")}};
  // insert_or_assign lets a case replace a default: passing a null "name" must win over "n", which
  // a plain insert would keep.
  for (auto& [k, v] : attrs) all.insert_or_assign(k, std::move(v));
  return Value::Object(TestSchema().ImpliedType(), std::move(all));
}

// Builds one block per number. Delays({1, 2}) gives two blocks, one more than the schema's
// MaxItems(1) allows.
Value Delays(std::vector<int64_t> ds) {
  // Takes the block type from the schema itself, so it stays in step when the fields of "delays"
  // change.
  Type et = TestSchema().Find("delays")->ImpliedType().Element();
  std::vector<Value> elems;
  for (auto d : ds) elems.push_back(Value::Object(et, {{"d", Value::Int(d)}}));
  return Value::List(et, std::move(elems));
}

// Keeps severity and summary only; detail and attribute path are dropped. Whatever is not a
// warning is marked "E: ".
std::vector<std::string> Texts(const Diagnostics& diags) {
  std::vector<std::string> out;
  for (const auto& d : diags) {
    out.push_back((d.severity == Severity::kWarning ? "W: " : "E: ") + d.summary);
  }
  return out;
}

TEST(ValidateTest, ReportsTheFrameworksMessages) {
  const Value null_string = Value::Null(Type::String());
  struct Case {
    const char* name;
    Value config;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"valid", Config({}), {}},
      {"required missing", Config({{"name", null_string}}),
       {"E: \"name\": required field is not set"}},
      {"required but unknown counts as set", Config({{"name", Value::Unknown(Type::String())}}), {}},
      {"computed-only set", Config({{"uuid", Value::String("u")}}),
       {"E: \"uuid\": this field cannot be set"}},
      {"conflict", Config({{"file_path", Value::String("p")}, {"file_url", Value::String("u")}}),
       {"E: \"file_url\": conflicts with file_path"}},
      {"conflict with an unknown value is not yet one",
       Config({{"file_path", Value::Unknown(Type::String())}, {"file_url", Value::String("u")}}),
       {}},
      {"deprecated", Config({{"old", Value::String("x")}}), {"W: \"old\": [DEPRECATED] use name"}},
      {"rule errors and warnings", Config({{"stage", Value::String("warn")}}),
       {"W: careful with stage", "E: expected stage to be staging"}},
      {"rule skipped for unknown values", Config({{"stage", Value::Unknown(Type::String())}}), {}},
      {"too many items", Config({{"tags", Value::StringSet({"a", "b", "c"})}}),
       {"E: tags: attribute supports 2 item maximum, config has 3 declared"}},
      {"too few items", Config({{"tags", Value::StringSet({})}}),
       {"E: tags: attribute supports 1 item as a minimum, config has 0 declared"}},
      {"whole number", Config({{"count", Value::Float(1.5)}}),
       {"E: count: must be a whole number, got 1.5"}},
      {"a number beyond the 64-bit range", Config({{"count", Value::Float(1e308)}}),
       {"E: count: must be a whole number from -9223372036854775808 to 9223372036854775807, got "
        "1e+308"}},
      {"not a number", Config({{"count", Value::Float(std::nan(""))}}),
       {"E: count: must be a whole number, got NaN"}},
      {"nested rule gets the full key", Config({{"delays", Delays({-1})}}),
       {"E: expected delays.0.d to be at least (0)"}},
      {"block maximum", Config({{"delays", Delays({1, 2})}}),
       {"E: delays: attribute supports 1 item maximum, config has 2 declared"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Texts(ValidateConfig(TestSchema(), c.config)), c.want);
  }
}

TEST(ValidateTest, AnEnvironmentDefaultSatisfiesARequiredAttribute) {
  // A null replaces Config's own "t", which leaves the environment as the only source of a token.
  // The same config is then validated twice: without the variable it fails, with it no diagnostics
  // remain.
  Value config = Config({{"token", Value::Null(Type::String())}});
  EXPECT_EQ(Texts(ValidateConfig(TestSchema(), config)),
            (std::vector<std::string>{"E: \"token\": required field is not set"}));
  EXPECT_TRUE(
      ValidateConfig(TestSchema({{"QV_VALIDATE_TEST_TOKEN", "from-env"}}), config).empty());
}

// What an operation would read as an integer, wherever it sits in the value:
// a number that is no whole number of the 64-bit range, or one the
// attribute's rule refuses, with its path. Values not known are left alone.
TEST(CheckIntegersTest, NamesEachIntegerNoOperationMayReadByItsPath) {
  const Schema schema{
      {"count", Attribute::Int().Optional()},
      {"name", Attribute::String().Optional()},
      {"ports", Attribute::List(Attribute::Int()).Optional()},
      {"sizes", Attribute::Set(Attribute::Int()).Optional()},
      {"limits", Attribute::Map(Attribute::Int()).Optional()},
      {"rule", Attribute::ListOf(Schema{
                   {"min", Attribute::Int().Optional().WithValidation(
                               [](const Value& v, const std::string& key) {
                                 ValidationResult r;
                                 if (v.AsInt() < 0) {
                                   r.errors.push_back(base::Error::New(key + " is below 0"));
                                 }
                                 return r;
                               })},
               })
                   .Optional()},
  };
  const Type object = schema.ImpliedType();
  const Type rule = object.Attribute("rule")->Element();
  const Value two63 = Value::Float(9223372036854775808.0);
  const Value inf = Value::Float(std::numeric_limits<double>::infinity());
  const Value unknown = Value::Unknown(Type::Number());
  auto config = [&object](std::map<std::string, Value> attributes) {
    return Value::Object(object, std::move(attributes));
  };
  auto numbers = [](std::vector<Value> elements) {
    return Value::List(Type::Number(), std::move(elements));
  };
  const std::string range = "must be a whole number from -9223372036854775808 to "
                            "9223372036854775807, got ";
  struct Case {
    const char* name;
    Value value;
    std::vector<std::pair<std::string, std::string>> want;  // path, summary
  };
  const Case cases[] = {
      {"in range everywhere",
       config({{"count", Value::Int(std::numeric_limits<int64_t>::min())},
               {"ports", numbers({Value::Int(0), unknown})},
               {"limits", Value::Map(Type::Number(), {{"a", Value::Int(1)}})},
               {"rule", Value::List(rule, {Value::Object(rule, {{"min", Value::Int(0)}})})}}),
       {}},
      {"beyond the range", config({{"count", two63}}), {{"count", "count: " + range + "9223372036854775808"}}},
      {"infinity", config({{"count", inf}}), {{"count", "count: must be a whole number, got +Inf"}}},
      {"a fraction", config({{"count", Value::Float(0.5)}}),
       {{"count", "count: must be a whole number, got 0.5"}}},
      {"decimal text beyond the range",
       config({{"count", Value::NumberValue(*Number::Parse("1e400"))}}),
       {{"count", "count: " + range + "1e400"}}},
      {"list, set and map elements",
       config({{"ports", numbers({Value::Int(1), two63})},
               {"sizes", Value::Set(Type::Number(), {Value::Float(1.5)})},
               {"limits", Value::Map(Type::Number(), {{"a", Value::Float(-1e300)}})}}),
       {{"limits[\"a\"]", "limits.a: " + range + "-1e+300"},
        {"ports[1]", "ports.1: " + range + "9223372036854775808"},
        {"sizes", "sizes.0: must be a whole number, got 1.5"}}},
      {"a nested rule",
       config({{"rule", Value::List(rule, {Value::Object(rule, {{"min", Value::Int(1)}}),
                                           Value::Object(rule, {{"min", Value::Int(-1)}})})}}),
       {{"rule[1].min", "rule.1.min is below 0"}}},
      {"not known", Value::Unknown(object), {}},
      {"null", Value::Null(object), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> got;
    for (const Diagnostic& d : CheckIntegers(schema, c.value)) {
      EXPECT_EQ(d.severity, Severity::kError);
      got.emplace_back(d.attribute ? FormatPath(*d.attribute) : "(none)", d.summary);
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(NullElementsTest, NamesEachNullElementByItsPath) {
  Type t = Type::Object({
      {"list", Type::List(Type::String())},
      {"set", Type::Set(Type::String())},
      {"blocks", Type::List(Type::Object({{"inner", Type::List(Type::String())}}))},
  });
  Value null_s = Value::Null(Type::String());
  // Places one null in a list behind a good element, one in a set, and one in a list nested inside
  // a block, so three diagnostics are due.
  Value v = Value::Object(
      t, {{"list", Value::List(Type::String(), {Value::String("a"), null_s})},
          {"set", Value::Set(Type::String(), {null_s})},
          {"blocks", Value::List(t.Attribute("blocks")->Element(),
                                 {Value::Object(t.Attribute("blocks")->Element(),
                                                {{"inner", Value::List(Type::String(), {null_s})}})})}});
  Diagnostics diags = CheckNullElements(v);
  // Stops the test on a wrong count, because the lines below index the first three entries.
  ASSERT_EQ(diags.size(), 3u);
  for (const auto& d : diags) {
    EXPECT_EQ(d.severity, Severity::kError);
    // The summary says "list" for the null in the set too; the path is what tells the three apart.
    EXPECT_EQ(d.summary, "Null value found in list");
    EXPECT_EQ(d.detail, "Null values are not allowed for this attribute value.");
  }
  // The results come in order of attribute name (blocks, list, set), not in the order t declares
  // them.
  EXPECT_EQ(FormatPath(*diags[0].attribute), "blocks[0].inner[0]");
  EXPECT_EQ(FormatPath(*diags[1].attribute), "list[1]");
  // The path of a null in a set ends at the set, with no index as the lists have.
  EXPECT_EQ(FormatPath(*diags[2].attribute), "set");
}

// A message of millions of faulty elements must not cost a diagnostic each.
TEST(NullElementsTest, BothChecksStopAtTheirLimit) {
  // Refuses whatever it is given, so the number of errors is bounded by the limit alone and not by
  // the data.
  auto refuse = [](const Value&, const std::string& key) {
    ValidationResult r;
    r.errors.push_back(base::Error::New(key + " is refused"));
    return r;
  };
  // No MaxItems is set, so the length of the list adds no diagnostic of its own.
  const Schema schema{
      {"names", Attribute::List(Attribute::String().WithValidation(refuse)).Optional()}};
  const Type t = schema.ImpliedType();
  std::vector<Value> nulls(100000, Value::Null(Type::String()));
  std::vector<Value> names(100000, Value::String("x"));
  Diagnostics null_found =
      CheckNullElements(Value::Object(t, {{"names", Value::List(Type::String(), nulls)}}));
  ASSERT_EQ(null_found.size(), kMaxDiagnostics);
  // Index 99 as the last of the kept entries shows that the first ones found are kept, in order,
  // and that the limit is 100.
  EXPECT_EQ(FormatPath(*null_found.back().attribute), "names[99]");
  Diagnostics refused =
      ValidateConfig(schema, Value::Object(t, {{"names", Value::List(Type::String(), names)}}));
  ASSERT_EQ(refused.size(), kMaxDiagnostics);
  // Rule messages use the dotted key, "names.99", where FormatPath writes "names[99]".
  EXPECT_EQ(refused.back().summary, "names.99 is refused");
}

}  // namespace
}  // namespace framework
