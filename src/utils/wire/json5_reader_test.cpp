#include "utils/wire/json5_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "utils/wire/test_records.h"

namespace tw::wire::testing {
namespace json5_reader_test {
namespace {

// The free-value reading of a JSON5 text, written back as JSON; or "error: " and the text.
std::string free_value(std::string_view text) {
  auto r = read_json5<nlohmann::json>(text);
  return r ? write_json(*r) : "error: " + r.error().message();
}

// Everything a record reader can see of a document, repeats and member order included.
std::string dump(Node n) {
  switch (n.kind()) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return n.boolean() ? "true" : "false";
    case Kind::unsigned_integer:
      return "u" + std::to_string(n.u64());
    case Kind::signed_integer:
      return "i" + std::to_string(n.i64());
    case Kind::floating: {
      const double f = n.f64();
      if (std::isnan(f)) return "fNaN";
      return fmt::format("f{}{}", std::signbit(f) ? "-" : "", std::fabs(f));
    }
    case Kind::string:
      return nlohmann::json(std::string(n.string())).dump();
    case Kind::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < n.size(); ++i)
        out += (i ? "," : "") + dump(n.element(i));
      return out + "]";
    }
    case Kind::object: {
      std::string out = "{";
      bool first = true;
      n.for_each_member([&](std::string_view key, Node v) {
        out += (first ? "" : ",") + nlohmann::json(std::string(key)).dump() + ":" + dump(v);
        first = false;
        return true;
      });
      return out + "}";
    }
    case Kind::other:
      return "other";
  }
  return "?";
}

std::string dump5(std::string_view text) {
  auto doc = parse_json5(text);
  return doc ? dump(Node::of(doc->doc)) : "error: " + doc.error().message();
}

struct Row {
  std::string_view input;
  std::string_view expected;  // the dump of the document, or "error: " and the message
};

// The conformance table: what each JSON5 form reads as, and what is refused and where.
TEST(Json5Reader, ConformanceTable) {
  const Row rows[] = {
      // Comments.
      {"// lead\n{a: 1} // tail", "{\"a\":u1}"},
      {"/* one */ [1, /* two */ 2] /* three\n lines */", "[u1,u2]"},
      {"[1 // to the end of the line\r, 2]", "[u1,u2]"},
      {"[1] /* open", "error: unterminated comment at line 1 column 5"},
      {"[1] / 2", "error: unexpected character `/` at line 1 column 5"},
      // Trailing commas, once.
      {"[1, 2,]", "[u1,u2]"},
      {"{a: 1, b: 2,}", "{\"a\":u1,\"b\":u2}"},
      {"[1,,]", "error: unexpected character `,` at line 1 column 4"},
      {"[,]", "error: unexpected character `,` at line 1 column 2"},
      {"{,}", "error: unexpected character `,` at line 1 column 2"},
      // Member names.
      {"{$a_1: 1, _: 2, Infinity: 3, null: 4, 'q': 5, \"d\": 6}",
       "{\"$a_1\":u1,\"_\":u2,\"Infinity\":u3,\"null\":u4,\"q\":u5,\"d\":u6}"},
      {"{\\u0061b: 1}", "{\"ab\":u1}"},
      {"{1a: 1}", "error: unexpected character `1` at line 1 column 2"},
      {"{a-b: 1}", "error: expected `:` after the member name at line 1 column 3"},
      {"{\\u0031: 1}", "error: invalid character in member name at line 1 column 2"},
      {"{\xC3\xA9t\xC3\xA9: 1}",
       "error: unquoted member names take ASCII letters, digits, `$` and `_` only at line 1 "
       "column 2"},
      {"{a 1}", "error: expected `:` after the member name at line 1 column 4"},
      {"{a: 1 b: 2}", "error: expected `,` or `}` at line 1 column 7"},
      // Strings.
      {"['single', \"double\", 'it\\'s', \"say \\\"hi\\\"\", '\"', \"'\"]",
       "[\"single\",\"double\",\"it's\",\"say \\\"hi\\\"\",\"\\\"\",\"'\"]"},
      {"'\\b\\f\\n\\r\\t\\v\\0\\/\\\\'", "\"\\b\\f\\n\\r\\t\\u000b\\u0000/\\\\\""},
      {"'\\x41\\xe9\\u00e9\\ud83d\\ude00'", "\"A\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80\""},
      {"'\\a\\c\\q'", "\"acq\""},
      {"'one \\\ntwo \\\r\nthree \\\rfour \\\xE2\x80\xA8"
       "five'",
       "\"one two three four five\""},
      {"'a\xE2\x80\xA8"
       "b'",
       "\"a\xE2\x80\xA8"
       "b\""},
      {"'tab\tin'", "\"tab\\tin\""},
      {"'a\nb'", "error: line break in string at line 1 column 3"},
      {"'open", "error: unterminated string at line 1 column 1"},
      {"'\\1'", "error: invalid escape at line 1 column 2"},
      {"'\\01'", "error: invalid escape at line 1 column 2"},
      {"'\\x4'", "error: invalid escape at line 1 column 2"},
      {"'\\u12'", "error: invalid escape at line 1 column 2"},
      {"'\\ud800'", "error: lone surrogate in escape at line 1 column 2"},
      {"'\\udc00'", "error: lone surrogate in escape at line 1 column 2"},
      {"'\\ud800\\u0041'", "error: lone surrogate in escape at line 1 column 2"},
      // Numbers.
      {"[0x1F, 0XfF, -0x10, +0x0, 0xFFFFFFFFFFFFFFFF, -0x8000000000000000]",
       "[u31,u255,i-16,u0,u18446744073709551615,i-9223372036854775808]"},
      {"[.5, 5., -.5, +1.5, 1e3, 1.E-2, +7]", "[f0.5,f5,f-0.5,f1.5,f1000,f0.01,u7]"},
      {"[Infinity, -Infinity, +Infinity, NaN, -NaN]", "[finf,f-inf,finf,fNaN,fNaN]"},
      {"[-0, +0, 0, -0.0]", "[f-0,u0,u0,f-0]"},
      {"[18446744073709551615, 18446744073709551616, -9223372036854775808]",
       "[u18446744073709551615,f1.8446744073709552e+19,i-9223372036854775808]"},
      {"0x10000000000000000", "error: hexadecimal number out of range at line 1 column 1"},
      {"-0x8000000000000001", "error: hexadecimal number out of range at line 1 column 1"},
      {"0x", "error: invalid number at line 1 column 1"},
      {"[1,\n 1e400]", "error: number out of range at line 2 column 2"},
      {"0x1g", "error: invalid number at line 1 column 1"},
      {"01", "error: invalid number at line 1 column 1"},
      {"-01", "error: invalid number at line 1 column 1"},
      {".", "error: invalid number at line 1 column 1"},
      {"1e", "error: invalid number at line 1 column 1"},
      {"1.5.2", "error: invalid number at line 1 column 1"},
      {"- 1", "error: invalid number at line 1 column 1"},
      {"++1", "error: invalid number at line 1 column 1"},
      {"Infinityx", "error: invalid number at line 1 column 1"},
      {"inf", "error: unexpected character `i` at line 1 column 1"},
      // White space of JSON5 (beyond JSON's four), literals, one value per text.
      {"\v\f\xC2\xA0\xEF\xBB\xBF\xE2\x80\xA9\xE3\x80\x80[\xE2\x80\x89true,false,null]",
       "[true,false,null]"},
      {"", "error: unexpected end of input at line 1 column 1"},
      {"// only a comment", "error: unexpected end of input at line 1 column 18"},
      {"[1] [2]", "error: unexpected character `[` at line 1 column 5"},
      {"[1,\n  2,\n  ?]", "error: unexpected character `?` at line 3 column 3"},
      {"{a: 1,\r\n b: 2 c}", "error: expected `,` or `}` at line 2 column 7"},
      {"[\xC3\xA9\xC3\xA9 x]", "error: unexpected character `\xC3\xA9` at line 1 column 2"},
      {"[1, \x01]", "error: unexpected character U+0001 at line 1 column 5"},
      {"['\xFF']", "error: invalid UTF-8 at line 1 column 3"},
      {"['\xED\xA0\x80']", "error: invalid UTF-8 at line 1 column 3"},
      {"nul", "error: unexpected character `n` at line 1 column 1"},
      {"[true", "error: unexpected end of input at line 1 column 6"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(dump5(row.input), row.expected) << "input: " << row.input;
  }
}

TEST(Json5Reader, NestingStopsAtTheHundredAndTwentyEighthLevel) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_json5(nested(127)));
  auto too_deep = parse_json5(nested(128));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().message(), "recursion limit exceeded");
  // Far past the limit the reader stops at the limit instead of exhausting the stack.
  EXPECT_EQ(dump5(std::string(1'000'000, '[')), "error: recursion limit exceeded");
  std::string objects;
  for (int i = 0; i < 128; ++i)
    objects += "{a:";
  EXPECT_EQ(dump5(objects + "1" + std::string(128, '}')), "error: recursion limit exceeded");
}

// Plain JSON documents read identically through both readers: the same kinds, values, member
// order and repeats, and the same refusals (positions differ in wording, so only the outcome).
TEST(Json5Reader, PlainJsonReadsAsTheJsonReaderReadsIt) {
  const std::string_view docs[] = {
      R"({"a":1,"b":[true,false,null],"c":{"d":-2,"e":2.5,"f":1e0,"g":1.0}})",
      R"([0,-0,-0.0,18446744073709551615,18446744073709551616,-9223372036854775808,
          -9223372036854775809,1e-400,5e-324,123456789.123456789e-5])",
      R"({"a":1,"a":2,"":"empty","\u00e9\n\"\\\/\b\f\r\t":"\ud83d\ude00"})",
      " \t\r\n\"top\" \n",
      "[[[[[]]]],{},{\"x\":{}}]",
      "-5",
      "0.000001",
  };
  for (std::string_view text : docs) {
    auto json = parse_document(text);
    ASSERT_TRUE(json) << text << ": " << json.error().message();
    EXPECT_EQ(dump5(text), dump(Node::of(*json))) << text;
  }
  const std::string_view refused_by_both[] = {"{\"a\" 1}", "[1 2]", "\"\\ud800\"", "01",
                                              "[1e]",      "\"a",   "\"\xff\"",    "{} x",
                                              "tru",       "[-]",   "1e400",       "[-1e309]"};
  for (std::string_view text : refused_by_both) {
    EXPECT_FALSE(parse_document(text)) << text;
    EXPECT_FALSE(parse_json5(text)) << text;
  }
}

// Both value models: typed records refuse a repeated member, free values keep the later one and
// sort the members; the reader's texts are the JSON reader's.
TEST(Json5Reader, FeedsTheTypedAndTheFreeValueModels) {
  EXPECT_EQ(free_value("{b: 1, a: {y: 1, x: 2}, b: 3,}"), R"({"a":{"x":2,"y":1},"b":3})");
  auto dup = read_json5<Stage>("{id: 's', stageIndex: 1, id: 't'}");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "duplicate field `id`");
  auto missing = read_json5<Stage>("{stageIndex: 1}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "missing field `id`");
  auto stage = read_json5<Stage>("{id: 'probe', stageIndex: 0x2, // a comment\n}");
  ASSERT_TRUE(stage) << stage.error().message();
  EXPECT_EQ(write_json(*stage), R"({"id":"probe","stageIndex":2,"extensionName":null})");
  auto frac = read_json5<Stage>("{id: 'p', stageIndex: 2.}");
  ASSERT_FALSE(frac);
  EXPECT_EQ(frac.error().message(), "invalid type: floating point `2.0`, expected u64");
  auto bad = read_json5<Stage>("{id: 'p',, }");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unexpected character `,` at line 1 column 10");
}

TEST(Json5Reader, KeepsHowEachNumberWasWritten) {
  auto doc = parse_json5("{a: 0x1F, b: [+2, -3.5, .5, Infinity, NaN, 7], a: -0X10, s: '1'}");
  ASSERT_TRUE(doc);
  struct Case {
    std::initializer_list<PathStep> path;
    NumberSyntax syntax;
    char sign;
    std::string_view literal;
  };
  const Case cases[] = {
      {{"a"}, NumberSyntax::hexadecimal, '-', "-0X10"},  // the last of a repeated name
      {{"b", std::size_t{0}}, NumberSyntax::decimal, '+', "+2"},
      {{"b", std::size_t{1}}, NumberSyntax::fractional, '-', "-3.5"},
      {{"b", std::size_t{2}}, NumberSyntax::fractional, 0, ".5"},
      {{"b", std::size_t{3}}, NumberSyntax::infinity, 0, "Infinity"},
      {{"b", std::size_t{4}}, NumberSyntax::nan, 0, "NaN"},
      {{"b", std::size_t{5}}, NumberSyntax::decimal, 0, "7"},
  };
  for (const Case& c : cases) {
    const NumberText* n = number_text(*doc, c.path);
    ASSERT_NE(n, nullptr) << c.literal;
    EXPECT_EQ(n->syntax, c.syntax) << c.literal;
    EXPECT_EQ(n->sign, c.sign) << c.literal;
    EXPECT_EQ(doc->literal(*n), c.literal);
  }
  EXPECT_EQ(number_text(*doc, {"s"}), nullptr);
  EXPECT_EQ(number_text(*doc, {"b"}), nullptr);
  EXPECT_EQ(number_text(*doc, {"b", std::size_t{9}}), nullptr);
  EXPECT_EQ(number_text(*doc, {"zz"}), nullptr);
}

}  // namespace
}  // namespace json5_reader_test
}  // namespace tw::wire::testing
