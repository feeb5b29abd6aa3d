#include "apiclient/json_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace apiclient::json_codec {
namespace {

using StringMap = base::SortedMap<std::optional<std::string>>;

// Lists nested `levels` deep, the innermost empty: Nested(2) is "[[]]". Inside an object member
// the object adds one level, so Nested(63) reaches 64 and Nested(64) reaches 65.
std::string Nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// What a sink is handed, replayed as the caller would keep it: the last word
// on a name counts, and a restart forgets what came before.
class ReplayingSink final : public ConfigVarSink {
 public:
  void Expect(size_t bytes) override { expected = bytes; }
  // Copies both texts, because the views point into the body or the parser's buffers and need not
  // outlast the call. A null pointer is a JSON null and becomes nullopt, which stays distinct from
  // an empty text.
  void Var(std::string_view name, const std::string_view* value) override {
    vars.insert_or_assign(std::string(name),
                          value ? std::optional<std::string>(*value) : std::nullopt);
  }
  // Leaves `expected` alone: the size is announced once, before the first attempt, and is not
  // repeated after a restart.
  void Restart() override {
    vars.clear();
    ++restarts;
  }
  size_t expected = 0;
  int restarts = 0;
  StringMap vars;
};

// Decoding and checking agree on every body: what one refuses the other
// refuses with the same text.
TEST(StringMapBody, DecodesAndChecksWithTheTextsOfTheDocumentDecoder) {
  struct Case {
    const char* name;
    std::string body;
    // Compared only when `error` is empty, so the failing cases leave it as {}.
    StringMap want;
    std::string error;
  } cases[] = {
      {"strings and nulls",
       R"({"A": "1", "B": null, "C": ""})",
       {{"A", "1"}, {"B", std::nullopt}, {"C", ""}},
       ""},
      {"names out of order",
       R"({"B": "2", "A": "1", "C": "3"})",
       {{"A", "1"}, {"B", "2"}, {"C", "3"}},
       ""},
      {"a null body is empty", "null", {}, ""},
      {"blanks everywhere",
       " \t\r\n{ \"A\" :\n\"1\" , \"B\":null\t}\n ",
       {{"A", "1"}, {"B", std::nullopt}},
       ""},
      {"escapes and other bytes",
       R"({"A": "line\nbreak \u00e9", "B": "é", "C": ")"
       "\x7f"
       R"("})",
       {{"A", "line\nbreak \xc3\xa9"}, {"B", "\xc3\xa9"}, {"C", "\x7f"}},
       ""},
      {"a byte order mark", "\xef\xbb\xbf{\"A\": \"1\"}", {{"A", "1"}}, ""},
      {"an empty object", "{}", {}, ""},
      {"the last of a name twice counts",
       R"({"A": "1", "B": "x", "A": "2"})",
       {{"A", "2"}, {"B", "x"}},
       ""},
      {"a wrong value replaced by a string", R"({"A": 1, "A": "2"})", {{"A", "2"}}, ""},
      {"a string replaced by a wrong value",
       R"({"A": "2", "A": 1})",
       {},
       "cannot decode answer: member \"A\" is a number, expected a string"},
      {"first wrong member in name order",
       R"({"C": 1, "B": true, "A": "ok"})",
       {},
       "cannot decode answer: member \"B\" is a boolean, expected a string"},
      {"an object member",
       R"({"A": {"x": "y"}})",
       {},
       "cannot decode answer: member \"A\" is an object, expected a string"},
      {"a list member",
       R"({"A": ["x"]})",
       {},
       "cannot decode answer: member \"A\" is a list, expected a string"},
      {"a float member",
       R"({"A": 1.5})",
       {},
       "cannot decode answer: member \"A\" is a number, expected a string"},
      {"a list body",
       R"(["A"])",
       {},
       "cannot decode answer: member \"body\" is a list, expected an object"},
      {"a string body",
       R"("A")",
       {},
       "cannot decode answer: member \"body\" is a string, expected an object"},
      {"64 levels pass to the member check",
       R"({"A": )" + Nested(63) + "}",
       {},
       "cannot decode answer: member \"A\" is a list, expected a string"},
      {"65 levels",
       R"({"A": )" + Nested(64) + "}",
       {},
       "cannot decode answer: value nested deeper than 64 levels"},
      {"a syntax error wins over a wrong member",
       R"({"A": 1, )",
       {},
       "cannot decode answer: [json.exception.parse_error.101] parse error at line 1, column 10: "
       "syntax error while parsing object key - unexpected end of input; expected string "
       "literal"},
      {"trailing bytes",
       R"({"A": "1"} x)",
       {},
       "cannot decode answer: [json.exception.parse_error.101] parse error at line 1, column 12: "
       "syntax error while parsing value - invalid literal; last read: '\"1\"} x'; expected end "
       "of input"},
      {"a literal that only begins as null",
       R"({"A": nullx})",
       {},
       "cannot decode answer: [json.exception.parse_error.101] parse error at line 1, column 11: "
       "syntax error while parsing object - invalid literal; last read: '\"A\": nullx'; expected "
       "'}'"},
      {"a comma before the end",
       R"({"A": "1",})",
       {},
       "cannot decode answer: [json.exception.parse_error.101] parse error at line 1, column 11: "
       "syntax error while parsing object key - unexpected '}'; expected string literal"},
      {"an empty body",
       "",
       {},
       "cannot decode answer: [json.exception.parse_error.101] parse error at line 1, column 1: "
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts non-empty to show that a successful decode replaces the map's content instead of
    // adding to it.
    StringMap got = {{"left over", "from before"}};
    base::Error err = DecodeStringMapBody(c.body, got);
    EXPECT_EQ(err.message(), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(got, c.want);
    }
    // Validation runs the same reader with no sink, so member errors must be found without
    // anything being stored.
    EXPECT_EQ(ValidateStringMapBody(c.body).message(), c.error);
    ReplayingSink sink;
    EXPECT_EQ(DecodeStringMapBody(c.body, sink).message(), c.error);
    // Holds for refused bodies too, since the size is announced before a single byte is read.
    EXPECT_EQ(sink.expected, c.body.size());
    // A refused body may already have handed over members: in the case with C, B and A, the sink
    // gets A before the error about B is returned. What a sink holds counts only after success.
    if (c.error.empty()) {
      EXPECT_EQ(sink.vars, c.want);
    }
  }
}

// The quick reader gives up at the first member it cannot take as it stands;
// the sink hears of it before the library's reader starts from the beginning.
TEST(StringMapBody, ASinkStartsOverWhenTheQuickReaderGivesUp) {
  // Printable ASCII without escapes is read to the end by the quick scan, so no restart is sent.
  ReplayingSink plain;
  ASSERT_FALSE(DecodeStringMapBody(R"({"A": "1", "B": "2"})", plain));
  EXPECT_EQ(plain.restarts, 0);
  ReplayingSink escaped;
  ASSERT_FALSE(DecodeStringMapBody(R"({"A": "1", "B": "\u0032"})", escaped));
  EXPECT_EQ(escaped.restarts, 1);
  EXPECT_EQ(escaped.vars, (StringMap{{"A", "1"}, {"B", "2"}}));
}

// The quick reader checks texts eight bytes at a time: a byte it cannot take
// as it stands hands the body to the library wherever it falls in a word,
// one it can take never does, and either way the answer is the library's.
TEST(StringMapBody, EveryByteOfALongTextIsChecked) {
  struct Byte {
    std::string text;   // as written in the body
    std::string value;  // as read
    bool quick;         // taken by the quick reader
  } bytes[] = {
      {" ", " ", true},
      {"~", "~", true},
      {"!", "!", true},
      {"\\n", "\n", false},
      {"\\\"", "\"", false},
      {"\x7f", "\x7f", false},
      {"\xc3\xa9", "\xc3\xa9", false},
  };
  for (const Byte& b : bytes) {
    for (size_t at = 0; at < 20; ++at) {
      SCOPED_TRACE(testing::Message() << "byte " << testing::PrintToString(b.text) << " at " << at);
      const std::string before(at, 'a'), after(19 - at, 'z');
      ReplayingSink sink;
      ASSERT_FALSE(DecodeStringMapBody("{\"NAME\": \"" + before + b.text + after + "\"}", sink));
      EXPECT_EQ(sink.restarts, b.quick ? 0 : 1);
      EXPECT_EQ(sink.vars, (StringMap{{"NAME", before + b.value + after}}));
    }
  }
  // A control byte is no JSON at all, wherever it is.
  for (size_t at = 0; at < 20; ++at) {
    SCOPED_TRACE(at);
    const std::string text = std::string(at, 'a') + '\x1f' + std::string(19 - at, 'z');
    EXPECT_TRUE(ValidateStringMapBody("{\"NAME\": \"" + text + "\"}"));
  }
}

// Members may arrive in any order but the map must come out sorted, so both orders have to give
// the same result at a size where slow insertion would show.
TEST(StringMapBody, DecodesManyNamesInEitherOrder) {
  constexpr int kNames = 200000;
  std::string ascending = "{", descending = "{";
  // The longest entry takes 30 characters and the terminator: 2 for the separator, 12 for the
  // quoted name, 2 for the colon and blank, 14 for the quoted value.
  char entry[48];
  for (int i = 0; i < kNames; ++i) {
    // Padding to six digits makes name order equal number order up to 199999, which the checks on
    // the first and last items rely on.
    std::snprintf(entry, sizeof entry, "%s\"VAR_%06d\": \"value-%06d\"", i ? ", " : "", i, i);
    ascending += entry;
    const int j = kNames - 1 - i;
    // The separator depends on `i`, the position in the text, and not on `j`, which starts at
    // 199999 and counts down to 0.
    std::snprintf(entry, sizeof entry, "%s\"VAR_%06d\": \"value-%06d\"", i ? ", " : "", j, j);
    descending += entry;
  }
  for (const std::string& body : {ascending + "}", descending + "}"}) {
    StringMap got;
    ASSERT_FALSE(DecodeStringMapBody(body, got));
    ASSERT_EQ(got.size(), static_cast<size_t>(kNames));
    EXPECT_EQ(got.begin()->first, "VAR_000000");
    EXPECT_EQ(got.at("VAR_123456"), "value-123456");
    // The last item has the greatest name, whichever order the body had.
    EXPECT_EQ(got.items().back().second, "value-199999");
  }
}

TEST(StringMapBody, EncodesAsADocumentDumpDoes) {
  struct Case {
    const char* name;
    StringMap map;
    std::string want;
  } cases[] = {
      {"nothing", {}, "{}"},
      {"a value and a removal", {{"A", "1"}, {"B", std::nullopt}}, R"({"A":"1","B":null})"},
      {"escapes", {{"Q\"", "line\nbreak\x01 \\ é"}}, R"({"Q\"":"line\nbreak\u0001 \\ é"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = EncodeStringMapBody(c.map);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.want);
    // The same update as views.
    ConfigVarChanges changes;
    for (const auto& [name, value] : c.map) {
      // The views refer to strings held by `c.map`, which outlives `changes`. Spelling out the
      // optional type gives both branches of the conditional a common type.
      changes.emplace_back(name, value ? std::optional<std::string_view>(*value) : std::nullopt);
    }
    auto viewed = EncodeStringMapBody(changes);
    ASSERT_TRUE(viewed.ok()) << viewed.error().message();
    EXPECT_EQ(*viewed, c.want);
  }
  // A has already been written when B fails, yet the caller gets only the error and no partial
  // text. The index in the message counts within the value, where 0xFF follows the "x" at 0.
  auto bad = EncodeStringMapBody(StringMap{{"A", "ok"}, {"B", std::string("x\xff")}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(),
            "cannot encode request body: [json.exception.type_error.316] invalid UTF-8 byte at "
            "index 1: 0xFF");
}

}  // namespace
}  // namespace apiclient::json_codec
