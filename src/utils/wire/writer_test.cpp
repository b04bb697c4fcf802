#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "utils/wire/indent.h"
#include "utils/wire/test_records.h"
#include "utils/wire/wire.h"

namespace tw::wire::testing {
namespace {

std::string f32_text(float v) {
  std::string out;
  append_f32(out, v);
  return out;
}
std::string f64_text(double v) {
  std::string out;
  append_f64(out, v);
  return out;
}

TEST(WireWriter, WritesShortestFloatTexts) {
  struct Row {
    float v;
    std::string_view text;
  };
  for (const Row& row : std::vector<Row>{
           {0.1f, "0.1"},
           {1.0f, "1.0"},
           {0.0f, "0.0"},
           {-0.0f, "-0.0"},
           {0.5f, "0.5"},
           {100.0f, "100.0"},
           {33.333332f, "33.333332"},
           {123456789.0f, "123456790.0"},
           {1e12f, "1000000000000.0"},
           {1e13f, "1e13"},
           {1.5e20f, "1.5e20"},
           {0.0001f, "0.0001"},
           {0.00001f, "0.00001"},
           {0.000001f, "1e-6"},
           {1.5e-7f, "1.5e-7"},
           {std::numeric_limits<float>::quiet_NaN(), "null"},
           {std::numeric_limits<float>::infinity(), "null"},
           {-std::numeric_limits<float>::infinity(), "null"},
       }) {
    EXPECT_EQ(f32_text(row.v), row.text) << row.v;
  }
  // Every text reads back to the same 32-bit value.
  for (float v : {0.1f, 0.2f, 0.3f, 1.0f / 3.0f, 99.99f, 1e-30f, 3.4e38f}) {
    EXPECT_EQ(std::stof(f32_text(v)), v);
  }
}

TEST(WireWriter, WritesShortestDoubleTexts) {
  EXPECT_EQ(f64_text(0.1), "0.1");
  EXPECT_EQ(f64_text(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(f64_text(1e15), "1000000000000000.0");
  EXPECT_EQ(f64_text(1e16), "1e16");
  EXPECT_EQ(f64_text(0.00001), "0.00001");
  EXPECT_EQ(f64_text(0.000001), "1e-6");
  EXPECT_EQ(f64_text(-2.5e-300), "-2.5e-300");
  EXPECT_EQ(f64_text(std::nan("")), "null");
  EXPECT_EQ(plain_float_text(1e21), "1000000000000000000000.0");
  EXPECT_EQ(plain_float_text(1e-7), "0.0000001");
  EXPECT_EQ(plain_float_text(-1.5), "-1.5");
}

TEST(WireWriter, EscapesStringsAndReplacesInvalidUtf8) {
  struct Row {
    std::string_view in;
    std::string_view out;
  };
  for (const Row& row : std::vector<Row>{
           {"plain", R"("plain")"},
           {"q\"b\\s/", R"("q\"b\\s/")"},
           {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
           {std::string_view("\x00\x1f\x7f", 3), "\"\\u0000\\u001f\x7f\""},
           {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
           {"a\xff"
            "b",
            "\"a\xef\xbf\xbd"
            "b\""},
           // A truncated sequence is one replacement; a surrogate's bytes are three.
           {"\xe2\x82", "\"\xef\xbf\xbd\""},
           {"\xf0\x9f\x98"
            "x",
            "\"\xef\xbf\xbdx\""},
           {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
           {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
       }) {
    std::string out;
    Writer::append_string(out, row.in);
    EXPECT_EQ(out, row.out);
  }
}

TEST(WireWriter, WritesCompactRecordsInDeclarationOrder) {
  EXPECT_EQ(write_json(Stage{"a", 0, std::nullopt}),
            R"({"id":"a","stageIndex":0,"extensionName":null})");
  EXPECT_EQ(write_json(Numbers{std::numeric_limits<std::uint64_t>::max(),
                               std::numeric_limits<std::int32_t>::min(), 0.0f,
                               std::numeric_limits<double>::infinity()}),
            R"({"u":18446744073709551615,"i":-2147483648,"f":0.0,"d":null})");
  EXPECT_EQ(write_json(std::vector<Exit>{Code{-1}, Failure{"x"}, Nothing{}}),
            R"([{"type":"code","code":-1},{"type":"error","error":"x"},{"type":"nothing"}])");
  EXPECT_EQ(write_json(std::vector<Progress>{Indeterminate{}, Determinate{0.5f},
                                             Determinate{std::nanf("")}, Moving{"j", Media::gif}}),
            R"(["indeterminate",{"determinate":0.5},{"determinate":null},)"
            R"({"Moving":{"id":"j","media":"gif"}}])");
  EXPECT_EQ(write_json(std::vector<Color>{Hex{"#fff"}, Rgb{{1, 2, 3}}, Channels{4, 5, 6}}),
            R"(["#fff",[1,2,3],{"red":4,"green":5,"blue":6}])");
}

struct Sparse {
  std::optional<std::string> shown;
  std::optional<std::string> hidden;
};
constexpr auto wire_description(For<Sparse>) {
  return record("Sparse", field("shown", &Sparse::shown),
                field_omit_none("hidden", &Sparse::hidden));
}

TEST(WireWriter, LeavesOutOnlyTheMembersThatSaySo) {
  EXPECT_EQ(write_json(Sparse{}), R"({"shown":null})");
  EXPECT_EQ(write_json(Sparse{"a", "b"}), R"({"shown":"a","hidden":"b"})");
  EXPECT_EQ(write_json(Sparse{std::nullopt, "b"}), R"({"shown":null,"hidden":"b"})");
}

struct Trimmed {
  std::optional<std::string> name;
  std::vector<int> items;
  std::vector<int> always;
};
constexpr auto wire_description(For<Trimmed>) {
  return record("Trimmed", field_omit_empty("name", &Trimmed::name),
                field_omit_empty("items", &Trimmed::items),
                field_or_default("always", &Trimmed::always));
}

TEST(WireWriter, LeavesOutEmptyMembersAndReadsThemAsEmpty) {
  EXPECT_EQ(write_json(Trimmed{}), R"({"always":[]})");
  EXPECT_EQ(write_json(Trimmed{"", {1}, {2}}), R"({"name":"","items":[1],"always":[2]})");
  auto absent = read_json<Trimmed>("{}");
  ASSERT_TRUE(absent.has_value()) << absent.error().message();
  EXPECT_TRUE(absent->items.empty());
  // The array form: trailing members may be missing, others may not.
  auto positional = read_json<Trimmed>(R"(["n"])");
  ASSERT_TRUE(positional.has_value()) << positional.error().message();
  EXPECT_EQ(positional->name, "n");
  EXPECT_FALSE(read_json<Trimmed>(R"({"items":null})").has_value());
}

TEST(WireWriter, BuildsTheSameValueItWouldWriteAsText) {
  const std::vector<Exit> exits{Code{-1}, Failure{"bad \xff"}, Nothing{}};
  EXPECT_EQ(to_json_value(exits), nlohmann::json::parse(write_json(exits)));
  const Numbers numbers{std::numeric_limits<std::uint64_t>::max(), -3, 0.5f,
                        std::numeric_limits<double>::infinity()};
  EXPECT_EQ(to_json_value(numbers), nlohmann::json::parse(write_json(numbers)));
  // A 32-bit float becomes its exact double, where the text has its shortest digits.
  EXPECT_EQ(to_json_value(Numbers{0, 0, 0.1f, 0})["f"].get<double>(), static_cast<double>(0.1f));
  const nlohmann::json free = nlohmann::json::parse(R"({"b":[1,{"c":null}],"a":"x"})");
  EXPECT_EQ(to_json_value(free), free);
  EXPECT_EQ(to_json_value(std::string("x")), nlohmann::json("x"));
}

TEST(WireWriter, WritesFreeValuesInTheirOwnOrder) {
  auto sorted = nlohmann::json::parse(R"({"b":[1,-1,1.5],"a":{"d":null,"c":"\u0001"}})");
  EXPECT_EQ(write_json(sorted), R"({"a":{"c":"\u0001","d":null},"b":[1,-1,1.5]})");
  nlohmann::ordered_json ordered;
  ordered["z"] = 1;
  ordered["a"] = std::string("bad \xff");
  std::string out;
  Writer(out).value(ordered);
  EXPECT_EQ(out, "{\"z\":1,\"a\":\"bad \xef\xbf\xbd\"}");
}

TEST(IndentJsonTest, LaysEachMemberAndElementOnItsOwnLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "{}"},
      {"[]", "[]"},
      {"3", "3"},
      {R"({"a":1})", "{\n  \"a\": 1\n}"},
      {R"({"a":[1,{}],"b":{"c":[]}})",
       "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": {\n    \"c\": []\n  }\n}"},
      // Brackets, commas, colons and escaped quotes inside strings stay as they are.
      {R"({"k:{,":"v\"[,]:"})", "{\n  \"k:{,\": \"v\\\"[,]:\"\n}"},
      {R"(["\\",null])", "[\n  \"\\\\\",\n  null\n]"},
  };
  for (const auto& [compact, indented] : cases)
    EXPECT_EQ(indent_json(compact), indented) << compact;
  EXPECT_EQ(indent_json(R"({"a":[1]})", 4), "{\n    \"a\": [\n        1\n    ]\n}");
}

// The one-pass literal is the literal of the indented text, whatever the strings hold: escapes,
// text beyond ASCII, and bytes that are not UTF-8, cut short by a quote or by the end of the text.
TEST(IndentJsonTest, IndentedLiteralIsTheLiteralOfTheIndentedText) {
  const std::string cases[] = {
      "{}",
      "3",
      R"({"a":[1,{}],"b":{"c":[]}})",
      R"({"k:{,":"v\"[,]:\\","t":"a\nb\tc\u0001"})",
      "{\"caf\xc3\xa9\":\"\xe2\x82\xac \xf0\x9f\x98\x80\"}",
      "[\"bad \xff\",\"cut \xe2\x82\",\"lone \xc3\"]",
      "[\"\xe2\x82",
      "{\"a\":\"unterminated \\",
  };
  for (const auto& compact : cases) {
    std::string expected = "prefix";
    Writer::append_string(expected, indent_json(compact, 3));
    std::string out = "prefix";
    append_indented_json_string(out, compact, 3);
    EXPECT_EQ(out, expected) << compact;
  }
}

}  // namespace
}  // namespace tw::wire::testing
