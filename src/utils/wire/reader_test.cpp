/*
 * Checks the wire readers by comparing strings: a row holds a read function, an input and the
 * exact text it must give. The helpers read the input into a record type and turn the outcome into
 * one string, either the value written back as JSON or a prefix followed by the reader's message.
 * One expected string therefore pins down acceptance, the normalised written form and the wording
 * of a refusal. The same kinds of records are read from text, from an already parsed nlohmann
 * value and through the located reader, so that differences between the three show up. The tests
 * share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "utils/wire/test_records.h"
#include "utils/wire/wire.h"

namespace tw::wire::testing {
namespace {

// Holds one enumeration value as the payload of Untried's single alternative. The struct itself
// never appears in the JSON.
struct MediaOnly {
  Media media = Media::video;
};
// An untagged record with a single alternative, so a failed match has nothing else to fall back
// on. The inherited constructors let it be built straight from a MediaOnly.
struct Untried : std::variant<MediaOnly> {
  using variant::variant;
};
// The member pointer makes the bare media value the JSON form: the reader looks for "gif" itself,
// not for an object with a `media` member.
constexpr auto wire_description(For<Untried>) {
  return untagged<Untried>("Untried", newtype_variant<MediaOnly>("media", &MediaOnly::media));
}

// What a read gives: the written form of the value read, or "error: " and the reader's text.
template <class T>
std::string from_text(std::string_view text) {
  // Writing the value back shows how it was understood, not only that it was accepted: "1" read as
  // a float must come back as "1.0".
  auto r = read_json<T>(text);
  return r ? write_json(*r) : "error: " + r.error().message();
}
// The same through an already parsed value.
template <class T>
std::string from_value(std::string_view text) {
  // This parse throws on malformed text, so the inputs given here must be valid JSON. It also
  // folds repeated names into one member before the reader sees them, which is why the
  // duplicate-field rows use from_text. The parsed value is a local that outlives the read, as a
  // Node only points into it.
  auto v = nlohmann::json::parse(text);
  auto r = read_value<T>(v);
  return r ? write_json(*r) : "error: " + r.error().message();
}

using Reader = std::string (*)(std::string_view);

// A plain function pointer lets rows for different record types share one vector. Both views own
// nothing, so they must refer to storage that lives until the rows have run; string literals do.
struct Row {
  Reader read;
  std::string_view input;
  std::string_view expected;
};

// Rows are independent, and a mismatch does not end the loop. The failing row is known by its
// input, since no row number is printed.
void run_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    EXPECT_EQ(row.read(row.input), row.expected) << "input: " << row.input;
  }
}

// Arrays and objects count alike towards the depth, and the limit must come through unchanged both
// from the parser itself and from a record read on top of it.
TEST(WireTextReader, NestingStopsAtTheHundredAndTwentyEighthLevel) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // 127 open brackets equal kMaxDepth and still read; one more bracket is the first that fails.
  EXPECT_TRUE(parse_document(nested(127)));
  auto too_deep = parse_document(nested(128));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().message(), "recursion limit exceeded");
  auto objects = std::string();
  // Opens 128 objects inside one another. The innermost `1` is a scalar and adds no level, so the
  // failure comes from the 128th brace alone.
  for (int i = 0; i < 128; ++i)
    objects += "{\"a\":";
  objects += "1" + std::string(128, '}');
  EXPECT_EQ(from_text<nlohmann::json>(objects), "error: recursion limit exceeded");
}

// Keeps error messages small however large the input is. The cut text is followed by the size of
// the whole, so a maintainer can still tell how long the value was.
TEST(WireTextReader, ErrorsQuoteAtMostTwoHundredCharactersOfAValue) {
  const std::string long_name(300, 'g');
  // The size in parentheses is that of the string's content: 300 bytes, without the quotes around
  // it in the JSON. The closing mark comes before the ellipsis, so the quoted part stays
  // delimited.
  EXPECT_EQ(from_text<Media>("\"" + long_name + "\""),
            "error: unknown variant `" + std::string(200, 'g') +
                "`\u2026(300 bytes), expected one of `video`, `image`, `gif`, `pdf`");
  EXPECT_EQ(from_text<bool>("\"" + long_name + "\""),
            "error: invalid type: string \"" + std::string(200, 'g') +
                "\"\u2026(300 bytes), expected a boolean");
  // The parser quotes the token it stopped in: an unclosed string is all the rest of the text.
  const std::string unclosed = "\"" + std::string(2'000'000, 'g');
  // The text is one quote and 2,000,000 letters, 2,000,001 bytes, so its end is met at column
  // 2,000,002. Here the opening quote belongs to the quoted token: it takes one of the 200 places,
  // which leaves 199 letters, and it is counted in the total.
  EXPECT_EQ(from_text<nlohmann::json>(unclosed),
            "error: parse error at line 1, column 2000002: syntax error while parsing value - "
            "invalid string: missing closing quote; last read: '\"" +
                std::string(199, 'g') + "'\u2026(2000001 bytes)");
  // The literal breaks at `]`, the eighth character, where `e` was needed. The quoted text starts
  // at the number before the literal and has only seven characters, so it is neither cut nor given
  // a size.
  EXPECT_EQ(from_text<nlohmann::json>("[1, tru]"),
            "error: parse error at line 1, column 8: syntax error while parsing value - invalid "
            "literal; last read: '1, tru]'");
}

// The two bounds are enforced by separate code, and a value must not be accepted by one route and
// refused by the other. Each depth is therefore compared with the text reader's verdict as well as
// with the number 127.
TEST(WireValueReader, NestingCheckOfAParsedValueDrawsTheLineWhereTheTextReaderDoes) {
  auto nested = [](int depth, bool objects) {
    std::string text;
    for (int i = 0; i < depth; ++i)
      text += objects ? R"({"a":)" : "[";
    return text + (objects ? "1" + std::string(depth, '}') : std::string(depth, ']'));
  };
  for (bool objects : {false, true}) {
    // 126 to 128 straddle the limit. 100,000 is there for the stack: a check that recursed once
    // per level could exhaust it before reporting anything.
    for (int depth : {1, 126, 127, 128, 100'000}) {
      const std::string text = nested(depth, objects);
      const bool text_reads = parse_document(text).has_value();
      // nlohmann's parser sets no depth limit of its own, so the deep value really exists by the
      // time check_nesting sees it.
      auto checked = check_nesting(nlohmann::json::parse(text));
      EXPECT_EQ(checked.has_value(), text_reads) << depth << " " << objects;
      EXPECT_EQ(text_reads, depth <= 127) << depth;
      if (!checked) {
        EXPECT_EQ(checked.error().message(), "recursion limit exceeded");
      }
    }
  }
  // Wide is not deep.
  nlohmann::json wide = nlohmann::json::array();
  // Each element adds three containers, about 30,000 in all, yet the deepest path has four levels:
  // the outer array, the object and two inner arrays. A check that counted containers without
  // going back down when one closes would refuse this.
  for (int i = 0; i < 10'000; ++i)
    wide.push_back(nlohmann::json::parse(R"({"b":[[1]]})"));
  EXPECT_TRUE(check_nesting(wide));
  EXPECT_TRUE(check_nesting(nlohmann::json("a scalar")));
}

// Here the bound is met through read_value, so it has to act before the value is copied into the
// result; copying a json value recurses through its levels.
TEST(WireValueReader, HoldsParsedValuesToTheSameNesting) {
  auto nested = [](int depth) {
    return nlohmann::json::parse(std::string(depth, '[') + std::string(depth, ']'));
  };
  EXPECT_TRUE(read_value<nlohmann::json>(nested(127)));
  // Far beyond the limit, the outcome must be an ordinary error result and not a stack overflow.
  auto deep = read_value<nlohmann::json>(nested(100000));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "recursion limit exceeded");
}

// A refusal must arrive as a failed result. An exception escaping from read_json would fail the
// test, and callers of a function that returns a result are not expected to catch one.
TEST(WireTextReader, RefusesMalformedTextWithoutThrowing) {
  // Besides broken structure, the list holds empty and blank text, a second value after the first,
  // a byte that is not valid UTF-8, the escape of half a surrogate pair, a leading zero and an
  // exponent without digits. Each has to be refused as a whole, even where a valid value comes
  // first, as in `1 2`.
  for (std::string_view bad : {"", " ", "{", "[1,]", "nul", "{\"a\" 1}", "1 2", "{} x", "\"\xff\"",
                               "\"\\ud800\"", "01", "[1e]", "\"a"}) {
    auto r = read_json<nlohmann::json>(bad);
    EXPECT_FALSE(r) << bad;
  }
  // White space around the value is fine.
  EXPECT_EQ(from_text<nlohmann::json>(" \n[1] \t"), "[1]");
}

// The spelling decides the kind: a fraction or an exponent makes a float, which an integer type
// refuses even when the number is whole. An integer of the right kind but out of range gets
// "invalid value", while a float gets "invalid type". The other direction is open: a float type
// takes the integer 1.
TEST(WireTextReader, TellsNumberKindsApart) {
  // `-0` becomes the float -0.0, since an integer would lose the sign. 18446744073709551615 is the
  // largest u64; one more no longer fits, so it is held as a float and refused by kind, printed in
  // rounded form. The message shows the value, not its spelling: `1e0` is reported as `1.0`. A
  // float is written with the shortest digits that suit its own width, so 0.1 stays 0.1.
  run_rows({
      {from_text<nlohmann::json>, "[1,1.0,1e0,-1,-0]", "[1,1.0,1.0,-1,-0.0]"},
      {from_text<std::uint64_t>, "18446744073709551615", "18446744073709551615"},
      {from_text<std::uint64_t>, "1", "1"},
      {from_text<std::uint64_t>, "1.0", "error: invalid type: floating point `1.0`, expected u64"},
      {from_text<std::uint64_t>, "1e0", "error: invalid type: floating point `1.0`, expected u64"},
      {from_text<std::uint64_t>, "1.5", "error: invalid type: floating point `1.5`, expected u64"},
      {from_text<std::uint64_t>, "-1", "error: invalid value: integer `-1`, expected u64"},
      {from_text<std::uint64_t>, "18446744073709551616",
       "error: invalid type: floating point `18446744073709552000.0`, expected u64"},
      {from_text<std::int32_t>, "-2147483648", "-2147483648"},
      {from_text<std::int32_t>, "3221225477",
       "error: invalid value: integer `3221225477`, expected i32"},
      {from_text<std::int32_t>, "-2147483649",
       "error: invalid value: integer `-2147483649`, expected i32"},
      {from_text<std::uint8_t>, "256", "error: invalid value: integer `256`, expected u8"},
      {from_text<float>, "1", "1.0"},
      {from_text<float>, "0.1", "0.1"},
      {from_text<double>, "1e-7", "1e-7"},
      {from_text<double>, "\"1\"", "error: invalid type: string \"1\", expected f64"},
  });
}

// A record reads from an object by member name or from an array by position, and is written back
// as an object in declaration order whichever way it came.
TEST(WireRecordReader, FollowsTheRecordRules) {
  // The two forms differ on optional members: the object may leave out `extensionName`, but the
  // array must hold all three places, so `["a",1]` fails with length 2 and `["a",1,null]` reads.
  // For `{"ID":"a","stageIndex":1}`, `ID` is skipped as unknown and `id` is then reported missing.
  // Only known names are checked for repeats.
  run_rows({
      // Member order is free; unknown members are skipped whatever their value.
      {from_text<Stage>, R"({"extensionName":"x","stageIndex":2,"id":"a","zzz":[{}]})",
       R"({"id":"a","stageIndex":2,"extensionName":"x"})"},
      // An optional member may be absent or null.
      {from_text<Stage>, R"({"id":"a","stageIndex":2})",
       R"({"id":"a","stageIndex":2,"extensionName":null})"},
      {from_text<Stage>, R"({"id":"a","stageIndex":2,"extensionName":null})",
       R"({"id":"a","stageIndex":2,"extensionName":null})"},
      // The first missing member in declaration order, whatever the text order.
      {from_text<Numbers>, R"({"d":1})", "error: missing field `u`"},
      {from_text<Numbers>, R"({"u":1,"d":1,"f":1})", "error: missing field `i`"},
      {from_text<Stage>, R"({"id":"a","id":"b","stageIndex":1})", "error: duplicate field `id`"},
      // A repeated unknown member is still skipped.
      {from_text<Stage>, R"({"x":1,"x":2,"id":"a","stageIndex":1})",
       R"({"id":"a","stageIndex":1,"extensionName":null})"},
      // Member names are matched exactly.
      {from_text<Stage>, R"({"ID":"a","stageIndex":1})", "error: missing field `id`"},
      // Wrong kinds, in the found-value words.
      {from_text<Stage>, "null", "error: invalid type: unit value, expected struct Stage"},
      {from_text<Stage>, "true", "error: invalid type: boolean `true`, expected struct Stage"},
      {from_text<Stage>, "5", "error: invalid type: integer `5`, expected struct Stage"},
      {from_text<Stage>, "1.5", "error: invalid type: floating point `1.5`, expected struct Stage"},
      {from_text<Stage>, R"("a\"b")",
       R"(error: invalid type: string "a\"b", expected struct Stage)"},
      {from_text<Stage>, R"({"id":5,"stageIndex":1})",
       "error: invalid type: integer `5`, expected a string"},
      {from_text<Stage>, R"({"id":[],"stageIndex":1})",
       "error: invalid type: sequence, expected a string"},
      {from_text<Stage>, R"({"id":{},"stageIndex":1})",
       "error: invalid type: map, expected a string"},
      // The positional form.
      {from_text<Stage>, R"(["a",1,null])", R"({"id":"a","stageIndex":1,"extensionName":null})"},
      {from_text<Stage>, R"(["a",1])",
       "error: invalid length 2, expected struct Stage with 3 elements"},
      {from_text<Js>, "[]", "error: invalid length 0, expected struct JsConfig with 1 element"},
      {from_text<Stage>, R"(["a",1,null,4])",
       "error: invalid length 4, expected fewer elements in array"},
      {from_text<Js>, R"({"memory":-1})", "error: invalid value: integer `-1`, expected u64"},
  });
}

// An enumeration normally reads by its exact name, with case and spaces significant. Its position
// becomes acceptable only among the members of an internally tagged record.
TEST(WireRecordReader, ReadsNamesOfEnumerations) {
  // Positions count from 0 in the order the names are listed: video 0, image 1, gif 2, pdf 3. So 2
  // gives `gif` and 7 lies outside 0 <= i < 4. A negative integer is refused by kind instead of by
  // range. The list of choices is worded by its length: two names are joined with "or", four
  // follow "one of".
  run_rows({
      {from_text<Media>, R"("gif")", R"("gif")"},
      {from_text<Media>, R"("GIF")",
       "error: unknown variant `GIF`, expected one of `video`, `image`, `gif`, `pdf`"},
      {from_text<Media>, R"(" gif")",
       "error: unknown variant ` gif`, expected one of `video`, `image`, `gif`, `pdf`"},
      {from_text<Port>, R"("auto")",
       "error: unknown variant `auto`, expected `randomOnAppStart` or `manual`"},
      // Outside an internally tagged record a position is no name.
      {from_text<Media>, "2", "error: invalid type: integer `2`, expected variant identifier"},
      {from_text<Media>, "null", "error: invalid type: unit value, expected variant identifier"},
      // Inside one it is, to any depth.
      {from_text<Tagged>, R"({"type":"typed","media":2})",
       R"({"type":"typed","media":"gif","stage":null})"},
      {from_text<Tagged>, R"({"type":"typed","media":7})",
       "error: invalid value: integer `7`, expected variant index 0 <= i < 4"},
      {from_text<Tagged>, R"({"type":"typed","media":-1})",
       "error: invalid type: integer `-1`, expected variant identifier"},
      // The tag itself is read before anything is collected.
      {from_text<Tagged>, R"({"type":0,"media":"gif"})",
       "error: invalid type: integer `0`, expected variant identifier"},
  });
}

// The tag is a member beside the variant's own members and may come after them, so
// `{"code":-1,"type":"code"}` must hold `code` back until the variant is known. Members read from
// such a collected object follow slightly different rules from those read directly.
TEST(WireRecordReader, ReadsInternallyTaggedRecords) {
  // In the array form the tag is taken off before lengths are counted: `["code"]` reports length 0
  // and `["code",1,2]` length 2. `Event` uses `_type` as its tag, so a plain `type` beside it is
  // just an unknown member. A variant without members ignores extra object members but refuses
  // extra array elements. In the last row `media` reads as position 0, and the failure comes from
  // the fourth element of `stage`.
  run_rows({
      {from_text<Exit>, R"({"code":-1,"type":"code"})", R"({"type":"code","code":-1})"},
      {from_text<Event>, R"({"count":1})", "error: missing field `_type`"},
      {from_text<Event>, R"({"count":1,"type":"AppLaunch","_type":"AppLaunch"})",
       R"({"_type":"AppLaunch","count":1})"},
      {from_text<Exit>, R"({"type":"nothing","code":1})", R"({"type":"nothing"})"},
      {from_text<Exit>, "{}", "error: missing field `type`"},
      {from_text<Exit>, R"({"type":"code"})", "error: missing field `code`"},
      {from_text<Exit>, R"({"type":"code","type":"code","code":1})",
       "error: duplicate field `type`"},
      {from_text<Exit>, R"({"type":"Code","code":1})",
       "error: unknown variant `Code`, expected one of `code`, `error`, `nothing`"},
      {from_text<Exit>, R"("code")",
       R"(error: invalid type: string "code", expected internally tagged enum Exit)"},
      {from_text<Exit>, "null",
       "error: invalid type: unit value, expected internally tagged enum Exit"},
      {from_text<Exit>, R"({"type":"code","code":1.0})",
       "error: invalid type: floating point `1.0`, expected i32"},
      // The positional form: the tag first, then the variant's members.
      {from_text<Exit>, R"(["code",3])", R"({"type":"code","code":3})"},
      {from_text<Exit>, "[]", "error: missing field `type`"},
      {from_text<Exit>, R"(["code"])",
       "error: invalid length 0, expected struct variant Exit::Code with 1 element"},
      {from_text<Exit>, R"(["code",1,2])",
       "error: invalid length 2, expected 1 element in sequence"},
      {from_text<Exit>, R"(["nothing",1])",
       "error: invalid length 1, expected 0 elements in sequence"},
      // A record inside a collected one refuses extra elements with the sequence text.
      {from_text<Tagged>, R"({"type":"typed","media":0,"stage":["a",1,null,2]})",
       "error: invalid length 4, expected 3 elements in sequence"},
  });
}

// Here the variant's name is the key of an object with exactly one member, and the payload is its
// value. A variant without payload can also be a bare string, and is written that way.
TEST(WireRecordReader, ReadsExternallyTaggedRecords) {
  // `{"indeterminate":null}` and `"indeterminate"` are the same value and give the same output. A
  // bare name is refused where the variant needs a payload. As the name is a key and not an
  // element, `["j"]` counts as length 1 of 2. Position 3 is refused for `media`, because this kind
  // of tagging does not open positions as names.
  run_rows({
      {from_text<Progress>, R"("indeterminate")", R"("indeterminate")"},
      {from_text<Progress>, R"({"indeterminate":null})", R"("indeterminate")"},
      {from_text<Progress>, R"({"determinate":0.5})", R"({"determinate":0.5})"},
      {from_text<Progress>, R"({"Moving":{"media":"pdf","id":"j"}})",
       R"({"Moving":{"id":"j","media":"pdf"}})"},
      {from_text<Progress>, R"({"Moving":{"media":3,"id":"j"}})",
       "error: invalid type: integer `3`, expected variant identifier"},
      {from_text<Progress>, "{}", "error: invalid value: map, expected map with a single key"},
      {from_text<Progress>, R"({"determinate":0.5,"indeterminate":null})",
       "error: invalid value: map, expected map with a single key"},
      {from_text<Progress>, "5", "error: invalid type: integer `5`, expected string or map"},
      {from_text<Progress>, R"({"Running":{}})",
       "error: unknown variant `Running`, expected one of `indeterminate`, `determinate`, "
       "`Moving`"},
      {from_text<Progress>, R"("determinate")",
       "error: invalid type: unit variant, expected newtype variant"},
      {from_text<Progress>, R"("Moving")",
       "error: invalid type: unit variant, expected struct variant Progress::Moving"},
      {from_text<Progress>, R"({"Moving":["j"]})",
       "error: invalid length 1, expected struct variant Progress::Moving with 2 elements"},
      {from_text<Progress>, R"({"Moving":"j"})",
       R"(error: invalid type: string "j", expected struct variant Progress::Moving)"},
  });
}

// Alternatives are tried in turn, and their own errors are dropped in favour of one fixed text, so
// the message cannot say which alternative came closest.
TEST(WireRecordReader, ReadsUntaggedRecordsByFirstMatch) {
  // The output keeps the form of the input, string, array or object, which shows which alternative
  // matched. `[256,0,0]` has the right length but still fails on range. In the last row `"gif"`
  // reads by name, then the position 2 fails and takes the whole list with it.
  run_rows({
      {from_text<Color>, R"("#fff")", R"("#fff")"},
      {from_text<Color>, "[1,2,3]", "[1,2,3]"},
      {from_text<Color>, R"({"blue":3,"red":1,"green":2})", R"({"red":1,"green":2,"blue":3})"},
      {from_text<Color>, "[256,0,0]",
       "error: data did not match any variant of untagged enum Color"},
      {from_text<Color>, "[1,2]", "error: data did not match any variant of untagged enum Color"},
      {from_text<Color>, "16777215",
       "error: data did not match any variant of untagged enum Color"},
      // Trying alternatives does not make a position a name.
      {from_text<std::vector<Untried>>, R"(["gif",2])",
       "error: data did not match any variant of untagged enum Untried"},
  });
}

TEST(WireRecordReader, ReadsTuplesAndMaps) {
  using Pair = std::tuple<double, double>;
  using Map = std::map<std::string, std::uint64_t>;
  // A tuple has no optional places, so both a shorter and a longer array fail, each with its own
  // text. Integers are taken as doubles: 800 comes back as 800.0. In a map the names are data, so
  // a repeat is no error and the later value wins: `b` ends as 3, where a record would report a
  // duplicate field.
  run_rows({
      {from_text<Pair>, "[800,600.5]", "[800.0,600.5]"},
      {from_text<Pair>, "[800]", "error: invalid length 1, expected a tuple of size 2"},
      {from_text<Pair>, "[1,2,3]", "error: invalid length 3, expected fewer elements in array"},
      {from_text<Pair>, "{}", "error: invalid type: map, expected a tuple of size 2"},
      {from_text<Map>, R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":3})"},
      {from_text<Map>, "[]", "error: invalid type: sequence, expected a map"},
  });
}

// Byte order puts `B` (0x42) before `a` (0x61), and the two bytes of the escaped letter, starting
// with 0xc3, after `z` (0x7a). Text order is lost here, unlike in a Document.
TEST(WireRecordReader, KeepsFreeValuesInTheirOwnModel) {
  // Members in ascending byte order, the later of two equal names, number kinds kept.
  run_rows({
      {from_text<nlohmann::json>, R"({"b":1,"a":{"y":-2,"x":2.5},"b":[true,null,"s"],"B":0})",
       R"({"B":0,"a":{"x":2.5,"y":-2},"b":[true,null,"s"]})"},
      {from_text<nlohmann::json>, R"({"\u00e9":1,"z":2})", "{\"z\":2,\"\xc3\xa9\":1}"},
  });
}

// Record rules and messages must not depend on the source. The value built by hand at the end
// needs its own check: parsing `5` gives nlohmann's unsigned type, while an int64_t gives the
// signed one, which Node::kind maps to unsigned_integer when it is not negative and Node::u64 then
// converts.
TEST(WireValueReader, GivesTheSameTextsWithoutTheTextRules) {
  run_rows({
      {from_value<Stage>, R"({"stageIndex":2,"id":"a"})",
       R"({"id":"a","stageIndex":2,"extensionName":null})"},
      {from_value<Stage>, R"({"stageIndex":2})", "error: missing field `id`"},
      {from_value<Stage>, "null", "error: invalid type: unit value, expected struct Stage"},
      {from_value<Js>, "[]", "error: invalid length 0, expected struct JsConfig with 1 element"},
      {from_value<Stage>, R"(["a",1,null,4])",
       "error: invalid length 4, expected fewer elements in array"},
      {from_value<Media>, R"("GIF")",
       "error: unknown variant `GIF`, expected one of `video`, `image`, `gif`, `pdf`"},
      {from_value<Media>, "2", "error: invalid type: integer `2`, expected variant identifier"},
      {from_value<Tagged>, R"({"media":2,"type":"typed"})",
       R"({"type":"typed","media":"gif","stage":null})"},
      {from_value<Exit>, R"({"code":1})", "error: missing field `type`"},
      {from_value<std::uint64_t>, "-1", "error: invalid value: integer `-1`, expected u64"},
      {from_value<std::uint64_t>, "1.0", "error: invalid type: floating point `1.0`, expected u64"},
      {from_value<Progress>, R"({"determinate":0.5})", R"({"determinate":0.5})"},
  });
  // A value built by hand holds non-negative integers as signed; they still read as unsigned.
  EXPECT_EQ(read_value<std::uint64_t>(nlohmann::json(std::int64_t{5})).value(), 5u);
}

// An absent argument gets its own text, without the member's name, unlike the "missing field" text
// for a gap inside a record.
TEST(WireValueReader, SaysValueIsMissingForAnAbsentMember) {
  auto args = nlohmann::json::parse(R"({"present":{"id":"a","stageIndex":1}})");
  EXPECT_EQ(read_member<Stage>(args, "present")->id, "a");
  auto missing = read_member<Stage>(args, "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "value is missing");
}

TEST(WireRecordReader, RoundTripsWhatItWrites) {
  // Values that are easily damaged on the way: quotes and a newline need escaping, and the largest
  // u64 would not survive a signed integer or a double.
  Stage s{"probe \"1\"\n", std::numeric_limits<std::uint64_t>::max(), std::string("ext")};
  auto back = read_json<Stage>(write_json(s));
  // A failed read must stop the test here, because the lines below dereference the result.
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, s.id);
  EXPECT_EQ(back->index, s.index);
  EXPECT_EQ(back->extension, s.extension);
  // wire_name gives the name used in the JSON, not the C++ one: a Failure held by an Exit is
  // called "error", the same word its tag takes.
  EXPECT_EQ(wire_name(Exit(Failure{"x"})), "error");
  EXPECT_EQ(wire_name(Media::pdf), "pdf");
}

// The located reader's texts: a member path from the root, the reason, the failing value's line
// and column; the syntax texts keep the parser's own position.
template <class T>
std::string located(std::string_view text) {
  // Unlike from_text, this also puts the error's kind in the string, because the message alone
  // does not say whether the text or its fit to the record was at fault.
  auto r = read_json_located<T>(text);
  if (r) return write_json(*r);
  // An error of neither kind gets a prefix that no row expects, so it shows up as a mismatch.
  const char* kind = r.error().is(kJsonSyntaxError) ? "syntax: "
                     : r.error().is(kJsonDataError) ? "data: "
                                                    : "unknown: ";
  return kind + r.error().message();
}

// A fault in one value is placed at that value, but a missing or repeated member, or an unknown
// tag name, is placed at the start of the record that holds it. The path names the same value as
// the position and is left out at the root.
TEST(WireLocatedReader, NamesThePathAndPositionOfTheFailingValue) {
  using Stages = std::map<std::string, std::vector<Stage>>;
  // In the first `Stages` error the first record fills columns 7 to 31 and the second opens at 33,
  // so its `"0"` stands at 56; the missing `id` in the next row is placed at that brace, 33. In
  // the nesting row the bracket inside the string is not counted: the outer array is level 1, the
  // 127 brackets fill columns 6 to 132, and the last of them opens level 128.
  run_rows({
      {located<Stage>, R"({"id":"a","stageIndex":1})",
       R"({"id":"a","stageIndex":1,"extensionName":null})"},
      {located<Stage>, R"({"stageIndex":1})", "data: missing field `id` at line 1 column 1"},
      {located<Stage>, "  {\"id\":\"a\",\"id\":\"b\"}",
       "data: duplicate field `id` at line 1 column 3"},
      {located<Stage>, "{\"id\":\"\u00e9\u00e9\",\n \"stageIndex\": -1}",
       "data: stageIndex: invalid value: integer `-1`, expected u64 at line 2 column 16"},
      {located<Stages>, R"({"a":[{"id":"x","stageIndex":0},{"id":"y","stageIndex":"0"}]})",
       "data: a[1].stageIndex: invalid type: string \"0\", expected u64 at line 1 column 56"},
      {located<Stages>, R"({"a":[{"id":"x","stageIndex":0},{"stageIndex":0}]})",
       "data: a[1]: missing field `id` at line 1 column 33"},
      {located<std::vector<Exit>>, R"([{"type":"code","code":1},{"type":"Code"}])",
       "data: [1]: unknown variant `Code`, expected one of `code`, `error`, `nothing` at line 1 "
       "column 27"},
      {located<std::vector<Exit>>, R"([{"type":"code","code":1},{"type":"code","code":"1"}])",
       "data: [1].code: invalid type: string \"1\", expected i32 at line 1 column 49"},
      {located<Stage>, "",
       "syntax: parse error at line 1, column 1: syntax error while parsing "
       "value - unexpected end of input; expected '[', '{', or a literal"},
      {located<Stage>, "{} x",
       "syntax: parse error at line 1, column 4: syntax error while "
       "parsing value - invalid literal; last read: '{} x'; expected end "
       "of input"},
      {located<nlohmann::json>, "[\"[\"," + std::string(127, '[') + std::string(127, ']') + "]",
       "syntax: recursion limit exceeded at line 1 column 132"},
  });
  // The plain reader's texts stay as they are.
  EXPECT_EQ(from_text<Stage>(R"({"stageIndex":"0","id":"a"})"),
            "error: invalid type: string \"0\", expected u64");
}

}  // namespace
}  // namespace tw::wire::testing
