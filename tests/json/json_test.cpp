/*
 * Tests the json layer's reading and error texts. describe gives the kind-and-value phrases used
 * in messages, and builders format lists of expected names. parse keeps repeated members and
 * rejects nesting past 128 levels before building anything. read_struct walks an object or array
 * against a StructShape whose fields may have several names, calling a visitor with each field's
 * index. Typed readers return Result values, and each test fixes their exact error texts.
 */
#include "sorvik/json/json.hpp"

#include <gtest/gtest.h>

namespace sj = sorvik::json;
using sj::Json;

namespace {

TEST(JsonDescribe, EveryKindOfValue) {
  struct Case {
    const char* text;
    const char* description;
  } cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"1.5", "floating point `1.5`"},
      {"2.0", "floating point `2.0`"},
      {"1e20", "floating point `100000000000000000000.0`"},
      {R"("abc")", R"(string "abc")"},
      {R"("a\"b\\c\nd\u0001")", R"(string "a\"b\\c\nd\u{1}")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    auto value = sj::parse(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(sj::describe(*value), c.description) << c.text;
  }
}

// One name reads as "expected `a`", two as "`a` or `b`", and three as "one of" with a comma list.
// An empty list says there are no fields.
TEST(JsonTexts, ExpectedNameLists) {
  std::string_view one[] = {"a"};
  std::string_view two[] = {"a", "b"};
  std::string_view three[] = {"a", "b", "c"};
  EXPECT_EQ(sj::unknown_field("x", one).text(), "unknown field `x`, expected `a`");
  EXPECT_EQ(sj::unknown_field("x", two).text(), "unknown field `x`, expected `a` or `b`");
  EXPECT_EQ(sj::unknown_field("x", three).text(), "unknown field `x`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(sj::unknown_field("x", {}).text(), "unknown field `x`, there are no fields");
  EXPECT_EQ(sj::unknown_variant("silent", three).text(), "unknown variant `silent`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(sj::untagged_enum("InnerColor").text(), "data did not match any variant of untagged enum InnerColor");
  EXPECT_EQ(sj::missing_field("pubkey").text(), "missing field `pubkey`");
}

// Field 0 answers to both "min-width" and "minWidth" and is reported as minWidth. title has one
// name. The read_struct cases show pubkey is required.
constexpr sj::Field kFields[] = {
    {"minWidth", {"min-width", "minWidth", {}}},
    {"title"},
    {"pubkey", true},
};
// The read_struct cases show how the shapes differ: kDeny refuses unknown members and accepts the
// array form, while kSkip skips unknown members and refuses arrays.
constexpr sj::StructShape kDeny{"struct Thing", kFields, sj::UnknownFields::Deny, true};
constexpr sj::StructShape kSkip{"struct Thing", kFields, sj::UnknownFields::Skip, false};

TEST(JsonParse, RepeatedMembersAreKeptAndRefusedOnlyWhereRead) {
  // The text keeps every member, in document order; a lookup by name refuses a repeat.
  auto kept = sj::parse(R"({"a":1,"x":{"b":[{"q":1,"q":2}]},"a":2})");
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(kept->dump(), R"({"a":1,"x":{"b":[{"q":1,"q":2}]},"a":2})");
  // member fails on a repeated name, while a name that occurs once is returned normally. repeats
  // only reports whether a name occurs more than once, and is false for a non-object.
  EXPECT_EQ(sj::member(*kept, "a").error().text(), "duplicate field `a`");
  EXPECT_TRUE(sj::is_duplicate_field(sj::member(*kept, "a").error()));
  EXPECT_EQ((*sj::member(*kept, "x"))->dump(), R"({"b":[{"q":1,"q":2}]})");
  EXPECT_TRUE(sj::repeats(*kept, "a"));
  EXPECT_FALSE(sj::repeats(*kept, "x"));
  EXPECT_FALSE(sj::repeats(Json::array(), "a"));

  struct Case {
    const char* text;
    const sj::StructShape* shape;
    const char* error;  // nullptr: read
  } cases[] = {
      {R"({"pubkey":"k","pubkey":"j"})", &kSkip, "duplicate field `pubkey`"},
      {R"({"min-width":1,"min-width":2,"pubkey":"k"})", &kSkip, "duplicate field `minWidth`"},
      {R"({"min-width":1,"minWidth":2,"pubkey":"k"})", &kSkip, "duplicate field `minWidth`"},
      // Members the reader skips may repeat, and so may names inside them.
      {R"({"other":1,"other":2,"pubkey":"k"})", &kSkip, nullptr},
      {R"({"other":{"a":1,"a":2},"pubkey":"k"})", &kSkip, nullptr},
      {R"({"x":{"b":1,"c":{"b":2}},"b":3,"pubkey":"k"})", &kSkip, nullptr},
      {R"({"other":1,"other":2,"pubkey":"k"})", &kDeny, "unknown field `other`, expected one of `min-width`, `minWidth`, `title`, `pubkey`"},
  };
  // read_struct refuses a repeat only among names it reads for a field. Two different names of one
  // field also count as a repeat, reported under the field's name. Under kDeny the unknown member
  // is reported before its repeat matters.
  for (const auto& c : cases) {
    auto value = sj::parse(c.text);
    ASSERT_TRUE(value) << c.text << ": " << value.error().text();
    // The visitor accepts everything, so any failure here comes from read_struct itself.
    auto read = sj::read_struct(*value, *c.shape, [](std::size_t, const Json&) -> sorvik::Result<void> { return {}; });
    if (c.error) {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error().text(), c.error) << c.text;
    } else {
      EXPECT_TRUE(read) << c.text << ": " << read.error().text();
    }
  }
}

// Every syntax error text must carry the position, and must not begin with a '[' tag.
TEST(JsonParse, SyntaxErrorsAreTextWithoutLibraryTag) {
  for (const char* text : {"", "{", "[1,]", "{\"a\" 1}", "nul", "1 2"}) {
    auto value = sj::parse(text);
    ASSERT_FALSE(value) << text;
    EXPECT_NE(value.error().text().find("parse error at line 1"), std::string::npos) << value.error().text();
    EXPECT_NE(value.error().text().front(), '[');
  }
}

// A NUL byte does not end the text; it is read like any other character. After a complete value it
// is an error, and excerpts show it as <U+0000>. The column counts the NUL itself, as 8 does in
// the first case.
TEST(JsonParse, ANulByteEndsNothing) {
  using namespace std::string_literals;
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {"{\"a\":1}\0"s, "parse error at line 1, column 8: syntax error while parsing value - invalid literal; "
                       "last read: '1}<U+0000>'; expected end of input"},
      {"{\"a\":1} \0{\"b\":2}"s, "parse error at line 1, column 9: syntax error while parsing value - invalid "
                                "literal; last read: '1} <U+0000>'; expected end of input"},
      {"[1,\0]"s, "parse error at line 1, column 4: syntax error while parsing value - invalid literal; last read: "
                 "'1,<U+0000>'"},
      {"tr\0ue"s, "parse error at line 1, column 3: syntax error while parsing value - invalid literal; last read: "
                 "'tr<U+0000>'"},
      // Inside a string the reader's own text stands; a genuine control
      // character elsewhere keeps its own name.
      {"[\"a\0\"]"s, "parse error at line 1, column 4: syntax error while parsing value - invalid string: control "
                    "character U+0000 (NUL) must be escaped to \\u0000; last read: '\"a<U+0000>'"},
      {"[\x01,\0]"s, "parse error at line 1, column 2: syntax error while parsing value - invalid literal; last read: "
                   "'[<U+0001>'"},
  };
  for (const auto& c : cases) {
    auto value = sj::parse(c.text);
    ASSERT_FALSE(value) << c.text;
    EXPECT_EQ(value.error().text(), c.error);
  }
  // White space after the value is fine; an escaped NUL is an ordinary character.
  EXPECT_TRUE(sj::parse("{\"a\":1} \t\r\n"));
  auto escaped = sj::parse(R"(["a\u0000b"])");
  ASSERT_TRUE(escaped);
  EXPECT_EQ((*escaped)[0].get<std::string>(), "a\0b"s);
}

// Depth is checked over the raw text before a tree is built, so 70000 levels fail at column 129,
// the first bracket past 128, just as 129 levels do.
TEST(JsonParse, NestingIsBoundedBeforeAnythingIsBuilt) {
  auto nested = [](std::size_t depth, std::string before = {}) {
    return before + std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_TRUE(sj::parse(nested(128)));
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {nested(129), "parse error at line 1, column 129: nesting deeper than 128 levels"},
      {nested(70000), "parse error at line 1, column 129: nesting deeper than 128 levels"},
      // Objects count as arrays do; brackets inside strings (escaped quotes
      // included) do not; lines are counted as the parser counts them.
      {"{\"a\":" + nested(128), "parse error at line 1, column 133: nesting deeper than 128 levels"},
      {nested(128, "[\"[[\\\"[\",\n"), "parse error at line 2, column 128: nesting deeper than 128 levels"},
  };
  // The column is that of the first bracket at level 129. After the five-character {"a": prefix,
  // the object is level 1, so the 128th array bracket is level 129 at column 5 + 128 = 133. On the
  // second line, the outer array already counts, so level 129 falls at column 128.
  for (const auto& c : cases) {
    auto value = sj::parse(c.text);
    ASSERT_FALSE(value) << c.text.substr(0, 40);
    EXPECT_EQ(value.error().text(), c.error);
  }
  // 500 brackets inside a string are not counted as nesting.
  EXPECT_TRUE(sj::parse("[\"" + std::string(500, '[') + "\"]"));

  // A text's own wrapping is not counted: the value inside it may take all 128 levels.
  EXPECT_TRUE(sj::parse("{\"a\":" + nested(128) + "}", 1));
  auto wrapped = sj::parse("{\"a\":" + nested(129) + "}", 1);
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error().text(), "parse error at line 1, column 134: nesting deeper than 128 levels");
}

// The visitor requires field 0 to read as f64 and records "name=value" for each field in call
// order. The first error from the visitor or from read_struct is returned.
sorvik::Result<std::vector<std::string>> visit_all(const Json& value, const sj::StructShape& shape) {
  std::vector<std::string> got;
  auto seen = sj::read_struct(value, shape, [&](std::size_t i, const Json& v) -> sorvik::Result<void> {
    if (i == 0) {
      auto n = sj::read_f64(v);
      if (!n) return std::unexpected(n.error());
    }
    got.push_back(std::string(kFields[i].name) + "=" + v.dump());
    return {};
  });
  if (!seen) return std::unexpected(seen.error());
  return got;
}

// Object members match any of a field's names. The array form is read by position and needs
// exactly one element per field, with distinct texts for too few and too many. A non-object,
// non-array value reports the shape's name.
TEST(JsonReadStruct, ShapesAndFailures) {
  struct Case {
    const char* text;
    const sj::StructShape* shape;
    const char* result;  // members visited joined by ';' or the error text
  } cases[] = {
      {R"({"min-width":3,"pubkey":"k"})", &kDeny, "minWidth=3;pubkey=\"k\""},
      {R"({"minWidth":3,"min-width":4,"pubkey":"k"})", &kDeny, "duplicate field `minWidth`"},
      {R"({"pubkey":"k","Title":1})", &kDeny,
       "unknown field `Title`, expected one of `min-width`, `minWidth`, `title`, `pubkey`"},
      {R"({"pubkey":"k","Title":1})", &kSkip, "pubkey=\"k\""},
      {R"({"title":"t"})", &kSkip, "missing field `pubkey`"},
      {R"({"minWidth":"3","pubkey":"k"})", &kSkip, "invalid type: string \"3\", expected f64"},
      {"null", &kDeny, "invalid type: null, expected struct Thing"},
      {"[1,\"t\",\"k\"]", &kDeny, "minWidth=1;title=\"t\";pubkey=\"k\""},
      {"[1,\"t\"]", &kDeny, "invalid length 2, expected struct Thing with 3 elements"},
      {"[1,\"t\",\"k\",4]", &kDeny, "invalid length 4, expected fewer elements in array"},
      {"[1,\"t\",\"k\"]", &kSkip, "invalid type: sequence, expected struct Thing"},
  };
  for (const auto& c : cases) {
    auto value = sj::parse(c.text);
    ASSERT_TRUE(value) << c.text;
    auto got = visit_all(*value, *c.shape);
    std::string joined;
    if (got) {
      for (const auto& g : *got) joined += (joined.empty() ? "" : ";") + g;
    } else {
      joined = got.error().text();
    }
    EXPECT_EQ(joined, c.result) << c.text;
  }
}

// read_integer checks the target type's range and refuses floats by type, while read_f64 accepts
// an integer. read_bool and read_string do not convert other types. read_optional maps null to
// empty, and read_sequence fails on its first bad element. read_variant returns the index of an
// exact, case-sensitive match. member yields nullptr for an absent name or a non-object.
TEST(JsonPrimitives, TypesRangesAndOptional) {
  auto j = [](const char* t) { return *sj::parse(t); };
  EXPECT_EQ(*sj::read_integer<std::uint8_t>(j("255")), 255);
  EXPECT_EQ(sj::read_integer<std::uint8_t>(j("256")).error().text(), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(sj::read_integer<std::uint32_t>(j("-1")).error().text(), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(sj::read_integer<std::int32_t>(j("1.5")).error().text(),
            "invalid type: floating point `1.5`, expected i32");
  EXPECT_EQ(*sj::read_integer<std::int64_t>(j("-9223372036854775808")), INT64_MIN);
  EXPECT_EQ(*sj::read_f64(j("7")), 7.0);
  EXPECT_EQ(sj::read_bool(j("1")).error().text(), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(sj::read_string(j("null")).error().text(), "invalid type: null, expected a string");

  auto none = sj::read_optional(j("null"), sj::read_string);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(**sj::read_optional(j("\"x\""), sj::read_string), "x");

  auto seq = sj::read_sequence(j("[\"a\",\"b\"]"), sj::read_string);
  ASSERT_TRUE(seq);
  EXPECT_EQ(seq->size(), 2u);
  EXPECT_EQ(sj::read_sequence(j("[\"a\",2]"), sj::read_string).error().text(),
            "invalid type: integer `2`, expected a string");
  EXPECT_EQ(sj::read_sequence(j("{}"), sj::read_string).error().text(), "invalid type: map, expected a sequence");

  std::string_view modes[] = {"basicUi", "quiet", "passive"};
  EXPECT_EQ(*sj::read_variant(j("\"quiet\""), modes), 1u);
  EXPECT_EQ(sj::read_variant(j("\"Quiet\""), modes).error().text(),
            "unknown variant `Quiet`, expected one of `basicUi`, `quiet`, `passive`");

  auto body = j(R"({"eventId":3})");
  ASSERT_NE(*sj::member(body, "eventId"), nullptr);
  EXPECT_EQ(*sj::member(body, "event"), nullptr);
  EXPECT_EQ(*sj::member(j("[1]"), "eventId"), nullptr);
}

}  // namespace
