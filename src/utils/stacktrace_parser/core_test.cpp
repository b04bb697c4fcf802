/*
 * Pins the JSON forms of Frame, Stacktrace and FrameAddress as exact texts, and the exact error
 * messages of their readers. Writing, address parsing and reading have a test each. The expected
 * texts depend on the member names and their order in the wire descriptions, so a change there
 * shows up here.
 */
#include "utils/stacktrace_parser/core.h"

#include <gtest/gtest.h>

#include <limits>

namespace tw::stacktrace_parser {
namespace {

TEST(StacktraceRecordsTest, FrameWritesOnlyWhatItHas) {
  Frame frame;
  frame.function = "app::run";
  frame.instruction_addr = FrameAddress{4096};
  EXPECT_EQ(tw::wire::write_json(frame), R"({"function":"app::run","instruction_addr":"0x1000"})");

  Frame full = frame;
  full.pre_context = {"a"};
  // The map sorts its keys, so "a" is written before "b" although it is given second. A null value
  // is still an entry and is written.
  full.vars = {{"b", 1}, {"a", nullptr}};
  // A present false or 0 is not an absent member: the optional holds a value, so both this flag
  // and the zero line number must appear in the output.
  full.in_app = false;
  full.lineno = 0;
  EXPECT_EQ(tw::wire::write_json(full),
            R"({"function":"app::run","lineno":0,"pre_context":["a"],"in_app":false,)"
            R"("vars":{"a":null,"b":1},"instruction_addr":"0x1000"})");
  EXPECT_EQ(tw::wire::read_json<Frame>(tw::wire::write_json(full)), full);

  // Unlike the members of a frame, the frames list is written even when empty.
  EXPECT_EQ(tw::wire::write_json(Stacktrace{}), R"({"frames":[]})");
}

TEST(StacktraceRecordsTest, AddressTexts) {
  EXPECT_EQ(frame_address_text({4096}), "0x1000");
  EXPECT_EQ(frame_address_text({0}), "0x0");
  EXPECT_EQ(frame_address_text({std::numeric_limits<std::uint64_t>::max()}), "0xffffffffffffffff");

  // An empty value means that the read must fail with the given error; otherwise the error text is
  // unused. The inputs are JSON, so 4096 and "4096" take different branches of the codec, and -1
  // arrives as a signed integer that wraps to the largest 64-bit value.
  struct Case {
    const char* json;
    std::optional<std::uint64_t> value;
    const char* error;
  };
  const Case cases[] = {
      {"4096", 4096, ""},
      {R"("4096")", 4096, ""},
      {R"("0x1000")", 4096, ""},
      {R"("0X1000")", 4096, ""},
      {R"("0x+10")", 16, ""},
      {R"("+16")", 16, ""},
      {"-1", std::numeric_limits<std::uint64_t>::max(), ""},
      {R"("+0x10")", std::nullopt, "invalid digit found in string"},
      {R"("0x1g")", std::nullopt, "invalid digit found in string"},
      {R"("+")", std::nullopt, "invalid digit found in string"},
      {R"("")", std::nullopt, "cannot parse integer from empty string"},
      {R"("0x")", std::nullopt, "cannot parse integer from empty string"},
      {R"("0x10000000000000000")", std::nullopt, "number too large to fit in target type"},
      {R"("18446744073709551616")", std::nullopt, "number too large to fit in target type"},
      {"1.5", std::nullopt, "invalid type: floating point `1.5`, expected a number or hex string"},
      {"true", std::nullopt, "invalid type: boolean `true`, expected a number or hex string"},
  };
  for (const auto& c : cases) {
    auto read = tw::wire::read_json<FrameAddress>(c.json);
    if (c.value) {
      // Has to stop the test here, because the next line dereferences the result.
      ASSERT_TRUE(read.has_value()) << c.json << ": " << read.error().message();
      EXPECT_EQ(read->value, *c.value) << c.json;
    } else {
      ASSERT_FALSE(read.has_value()) << c.json;
      EXPECT_EQ(read.error().message(), c.error) << c.json;
    }
  }
}

TEST(StacktraceRecordsTest, Readers) {
  auto empty = tw::wire::read_json<Stacktrace>("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->frames.empty());
  EXPECT_EQ(tw::wire::read_json<Stacktrace>("[]"), Stacktrace{});

  // A missing list is read as empty, but an explicit null is an error, since a sequence is
  // required once the member is there.
  auto frames_null = tw::wire::read_json<Stacktrace>(R"({"frames":null})");
  ASSERT_FALSE(frames_null.has_value());
  EXPECT_EQ(frames_null.error().message(), "invalid type: unit value, expected a sequence");

  struct Failure {
    const char* json;
    const char* error;
  };
  // Numbers are checked for sign and kind, a repeated member is refused rather than overwritten,
  // and null does not stand for an empty list.
  const Failure failures[] = {
      {R"({"lineno":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"lineno":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"function":"a","function":"b"})", "duplicate field `function`"},
      {R"({"vars":[]})", "invalid type: sequence, expected a map"},
      {R"({"pre_context":null})", "invalid type: unit value, expected a sequence"},
      {"5", "invalid type: integer `5`, expected struct Frame"},
  };
  for (const auto& f : failures) {
    auto read = tw::wire::read_json<Frame>(f.json);
    ASSERT_FALSE(read.has_value()) << f.json;
    EXPECT_EQ(read.error().message(), f.error) << f.json;
  }

  // An unknown member is skipped together with its whole value; lineno after it proves that
  // reading goes on at the right place.
  auto other = tw::wire::read_json<Frame>(R"({"function":"f","unknown":[1],"lineno":3})");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->function, "f");
  EXPECT_EQ(other->lineno, 3u);

  // The array form: members by position, the missing trailing ones empty.
  auto positional = tw::wire::read_json<Frame>(R"(["f", null, "mod"])");
  ASSERT_TRUE(positional.has_value()) << positional.error().message();
  EXPECT_EQ(positional->function, "f");
  EXPECT_FALSE(positional->symbol.has_value());
  EXPECT_EQ(positional->module, "mod");
  EXPECT_FALSE(positional->instruction_addr.has_value());
  // From the outside in, the brackets are the Stacktrace record, its frames list and one Frame
  // with just its first member.
  auto nested = tw::wire::read_json<Stacktrace>(R"([[["g"]]])");
  ASSERT_TRUE(nested.has_value()) << nested.error().message();
  ASSERT_EQ(nested->frames.size(), 1u);
  EXPECT_EQ(nested->frames[0].function, "g");
}

}  // namespace
}  // namespace tw::stacktrace_parser
