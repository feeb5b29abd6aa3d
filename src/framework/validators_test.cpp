#include "framework/validators.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/value.h"

namespace framework {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

struct Case {
  std::string name;
  Value value;
  // The exact texts, in the order the rule adds them. An empty list means that the value must be
  // accepted.
  std::vector<std::string> want_errors;
};

std::vector<std::string> Texts(const std::vector<base::Error>& errors) {
  std::vector<std::string> out;
  for (const base::Error& e : errors) out.push_back(e.message());
  return out;
}

// One rule object serves all the cases of a table, so a result must not depend on the calls before
// it.
void Check(const ValidateFunc& rule, const std::string& key, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Adds the case name to a failure, which would otherwise point only to the shared lines below.
    SCOPED_TRACE(c.name);
    const ValidationResult r = rule(c.value, key);
    EXPECT_THAT(r.warnings, IsEmpty());
    EXPECT_THAT(Texts(r.errors), ElementsAreArray(c.want_errors));
  }
}

// Both values have the string type, so a rule's type check alone would not stop them; they pass
// because the rule leaves them unjudged.
const Value kUnknownString = Value::Unknown(Type::String());
const Value kNullString = Value::Null(Type::String());

TEST(ValidatorsTest, IntAtLeast) {
  Check(IntAtLeast(0), "delays.0.post_app_create_delay",
        {
            {"zero", Value::Int(0), {}},
            {"above", Value::Int(5), {}},
            {"below",
             Value::Int(-1),
             {"expected delays.0.post_app_create_delay to be at least (0), got -1"}},
            {"whole float counts as integer", Value::Float(3.0), {}},
            {"fraction",
             Value::Float(1.5),
             {"expected type of delays.0.post_app_create_delay to be integer"}},
            {"string",
             Value::String("5"),
             {"expected type of delays.0.post_app_create_delay to be integer"}},
            {"unknown", Value::Unknown(Type::Number()), {}},
            // Whole, but no 64-bit integer: saturated, it would pass for one.
            {"2^63",
             Value::Float(9223372036854775808.0),
             {"expected type of delays.0.post_app_create_delay to be integer"}},
            {"far below the range",
             Value::Float(-1e300),
             {"expected type of delays.0.post_app_create_delay to be integer"}},
        });
  Check(IntAtLeast(-10), "n",
        {{"negative bound", Value::Int(-11), {"expected n to be at least (-10), got -11"}}});
}

// Both ends of the range are included, so lengths 1 and 5 pass. The accented letter takes two
// bytes in UTF-8, so three of them make 6 and exceed 5 although only three characters are seen.
// For the empty string the message ends in a blank after "got".
TEST(ValidatorsTest, StringLenBetween) {
  Check(StringLenBetween(1, 5), "name",
        {
            {"lower bound", Value::String("a"), {}},
            {"upper bound", Value::String("abcde"), {}},
            {"empty",
             Value::String(""),
             {"expected length of name to be in the range (1 - 5), got "}},
            {"too long",
             Value::String("abcdef"),
             {"expected length of name to be in the range (1 - 5), got abcdef"}},
            {"length is in bytes",
             Value::String("\u00e9\u00e9\u00e9"),
             {"expected length of name to be in the range (1 - 5), got \u00e9\u00e9\u00e9"}},
            {"not a string", Value::Int(3), {"expected type of name to be string"}},
            {"null", kNullString, {}},
        });
}

TEST(ValidatorsTest, StringMatch) {
  // The plus sign asks for at least one character after the first letter, so "a" alone does not
  // match.
  const char* pattern = "^[a-zA-Z][A-Za-z0-9_-]+$";
  Check(StringMatch(pattern, "Invalid custom addon name: must start with a letter"), "name",
        {
            {"matches", Value::String("my_db-1"), {}},
            {"too short",
             Value::String("a"),
             {"invalid value for name (Invalid custom addon name: must start with a letter)"}},
            {"not a string", Value::Bool(true), {"expected type of name to be string"}},
        });
  // Without a message of its own, the rule names both the pattern and the refused value; with one,
  // as above, it shows neither.
  Check(StringMatch(pattern), "name",
        {
            {"without a message",
             Value::String("1db"),
             {"expected value of name to match regular expression \"^[a-zA-Z][A-Za-z0-9_-]+$\", "
              "got 1db"}},
        });
  // The pattern has no anchors, so a match in the middle of the text is enough.
  Check(StringMatch("https://"), "url",
        {
            {"unanchored pattern matches anywhere", Value::String("see https://x"), {}},
            {"plain http",
             Value::String("http://x"),
             {"expected value of url to match regular expression \"https://\", got http://x"}},
        });
  // The pattern itself is \d"x. Quoting it for the message doubles the backslash and escapes the
  // quotation mark, which is why the expected literal has so many backslashes.
  Check(StringMatch("\\d\"x"), "k",
        {{"pattern quoted with escapes",
          Value::String("a"),
          {"expected value of k to match regular expression \"\\\\d\\\"x\", got a"}}});
  // Building the rule from a broken pattern does not fail. The mistake shows when a known string
  // is checked, with RE2's own explanation at the end, so this text depends on the library's
  // wording.
  Check(StringMatch("(unclosed"), "k",
        {{"bad pattern reported",
          Value::String("a"),
          {"invalid regular expression \"(unclosed\" for k: missing ): (unclosed"}}});
}

// Ignoring case affects the comparison only: the message lists the choices as they were declared
// and the value as it was given.
TEST(ValidatorsTest, StringInSlice) {
  Check(StringInSlice({"notify", "sync"}, true), "level",
        {
            {"exact", Value::String("sync"), {}},
            {"other case", Value::String("NOTIFY"), {}},
            {"outside",
             Value::String("async"),
             {"expected level to be one of [notify sync], got async"}},
            {"not a string", Value::Int(1), {"expected type of level to be string"}},
            {"unknown", kUnknownString, {}},
        });
  // With case respected, "Staging" is refused although "staging" is a choice. An empty string is a
  // known value and is judged like the others.
  Check(StringInSlice({"development", "staging", "production"}, false), "stage",
        {
            {"exact", Value::String("staging"), {}},
            {"case matters",
             Value::String("Staging"),
             {"expected stage to be one of [development staging production], got Staging"}},
            {"empty",
             Value::String(""),
             {"expected stage to be one of [development staging production], got "}},
        });
}

// Covers the two stages of the rule. Text that cannot be parsed gives one error and ends there;
// text that can be parsed may fail on its spelling, on its prefix length or on both, in that
// order.
TEST(ValidatorsTest, CIDRNetwork) {
  const std::string key = "rule.0.source";
  // The bounds count prefix bits and do not depend on the family, so the IPv6 network
  // 2001:db8::/32 passes while a /64 is out of range. In the mapped case the two errors use
  // different numbers: the canonical text says /8, because 104 less the 96 leading bits is 8, but
  // the range is judged on the 104 that was written.
  Check(CIDRNetwork(0, 32), key,
        {
            {"network", Value::String("10.0.0.0/16"), {}},
            {"host route", Value::String("192.168.1.7/32"), {}},
            {"everything", Value::String("0.0.0.0/0"), {}},
            {"host bits set",
             Value::String("10.0.0.1/16"),
             {"expected rule.0.source to contain a valid network Value, expected 10.0.0.0/16, got "
              "10.0.0.1/16"}},
            {"leading zero in prefix",
             Value::String("10.0.0.0/08"),
             {"expected rule.0.source to contain a valid network Value, expected 10.0.0.0/8, got "
              "10.0.0.0/08"}},
            {"no prefix",
             Value::String("10.0.0.0"),
             {"expected rule.0.source to contain a valid Value, got: 10.0.0.0 with err: invalid "
              "CIDR address: 10.0.0.0"}},
            {"prefix too long for IPv4",
             Value::String("10.0.0.0/33"),
             {"expected rule.0.source to contain a valid Value, got: 10.0.0.0/33 with err: invalid "
              "CIDR address: 10.0.0.0/33"}},
            {"octet out of range",
             Value::String("256.0.0.0/8"),
             {"expected rule.0.source to contain a valid Value, got: 256.0.0.0/8 with err: invalid "
              "CIDR address: 256.0.0.0/8"}},
            {"leading zero in octet",
             Value::String("010.0.0.0/8"),
             {"expected rule.0.source to contain a valid Value, got: 010.0.0.0/8 with err: invalid "
              "CIDR address: 010.0.0.0/8"}},
            {"three octets",
             Value::String("10.0.0/8"),
             {"expected rule.0.source to contain a valid Value, got: 10.0.0/8 with err: invalid "
              "CIDR address: 10.0.0/8"}},
            {"empty prefix",
             Value::String("10.0.0.0/"),
             {"expected rule.0.source to contain a valid Value, got: 10.0.0.0/ with err: invalid "
              "CIDR address: 10.0.0.0/"}},
            {"IPv6 network within the bounds", Value::String("2001:db8::/32"), {}},
            {"IPv6 written longhand",
             Value::String("2001:0db8:0:0:0:0:0:0/32"),
             {"expected rule.0.source to contain a valid network Value, expected 2001:db8::/32, "
              "got 2001:0db8:0:0:0:0:0:0/32"}},
            {"IPv6 with too many bits and host bits",
             Value::String("2001:db8::1/64"),
             {"expected rule.0.source to contain a valid network Value, expected 2001:db8::/64, "
              "got 2001:db8::1/64",
              "expected \"rule.0.source\" to contain a network Value with between 0 and 32 "
              "significant bits, got: 64"}},
            {"IPv4-mapped IPv6 written as IPv4",
             Value::String("::ffff:10.0.0.0/104"),
             {"expected rule.0.source to contain a valid network Value, expected 10.0.0.0/8, got "
              "::ffff:10.0.0.0/104",
              "expected \"rule.0.source\" to contain a network Value with between 0 and 32 "
              "significant bits, got: 104"}},
            {"IPv6 zone",
             Value::String("fe80::%eth0/64"),
             {"expected rule.0.source to contain a valid Value, got: fe80::%eth0/64 with err: "
              "invalid CIDR address: fe80::%eth0/64"}},
            {"not a string", Value::Int(10), {"expected type of rule.0.source to be string"}},
        });
  Check(
      CIDRNetwork(16, 24), "cidr",
      {
          {"too few bits",
           Value::String("10.0.0.0/8"),
           {"expected \"cidr\" to contain a network Value with between 16 and 24 significant "
            "bits, got: 8"}},
          {"host bits and too many bits",
           Value::String("10.0.0.1/30"),
           {"expected cidr to contain a valid network Value, expected 10.0.0.0/30, got 10.0.0.1/30",
            "expected \"cidr\" to contain a network Value with between 16 and 24 significant "
            "bits, got: 30"}},
      });
}

// Parsing and formatting must give back the same text. The list includes zero runs at the start,
// in the middle and at the end. "1:0:0:2::3" has runs of two and three zero fields, and the longer
// one is shortened; "1:0:2:3:4:5:6:7" has a single zero field, which stays written out.
TEST(ValidatorsTest, IPv6CanonicalForms) {
  // The canonical text names the network; each of these is already canonical.
  const char* canonical[] = {"::/0",
                             "::1/128",
                             "1::/16",
                             "2001:db8::/32",
                             "2001:0:0:1::/64",
                             "1:0:0:2::3/128",
                             "1::2:0:0:3/128",
                             "1:2:3:4:5:6:7:8/128",
                             "1:0:2:3:4:5:6:7/128"};
  // These bounds admit all prefix lengths, so an error here can only come from parsing or from the
  // spelling.
  const ValidateFunc rule = CIDRNetwork(0, 128);
  for (const char* text : canonical) {
    SCOPED_TRACE(text);
    EXPECT_THAT(Texts(rule(Value::String(text), "k").errors), IsEmpty());
  }
  // The faults, in order: nine groups, two "::", five digits in a group, a single leading colon, a
  // "::" that stands for nothing because eight groups are present, a colon with no group after it,
  // and a letter that is not a hex digit.
  const char* invalid[] = {"1:2:3:4:5:6:7:8:9/64", "1::2::3/64", "12345::/16", ":1::/16",
                           "1:2:3:4:5:6:7::8/128", "1:/16",      "::g/16"};
  for (const char* text : invalid) {
    SCOPED_TRACE(text);
    const auto errors = Texts(rule(Value::String(text), "k").errors);
    // Exactly one error is due, because the rule returns as soon as parsing fails. The assertion
    // also protects the access to errors[0] below.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], std::string("expected k to contain a valid Value, got: ") + text +
                             " with err: invalid CIDR address: " + text);
  }
}

// The empty string breaks both rules and must give both messages, in the order the rules were
// listed. "1db" has an allowed length, so it shows that a rule which passes adds nothing.
TEST(ValidatorsTest, AllGathersEveryRuleInOrder) {
  const ValidateFunc rule =
      All({StringLenBetween(1, 256), StringMatch("^[a-zA-Z][A-Za-z0-9_-]+$", "bad name")});
  Check(rule, "name",
        {
            {"valid", Value::String("db1"), {}},
            {"both fail, length first",
             Value::String(""),
             {"expected length of name to be in the range (1 - 256), got ",
              "invalid value for name (bad name)"}},
            {"only the pattern fails", Value::String("1db"), {"invalid value for name (bad name)"}},
        });
}

}  // namespace
}  // namespace framework
