/*
 * Checks the JSON form of ExitOutput in both directions. Writing is compared directly; reading
 * goes through a helper that writes the parsed value again, so one string comparison covers both
 * an accepted input, shown in its written form, and a refused one, shown by its error text.
 */
#include <gtest/gtest.h>

#include "service/osexec/exit_output.h"

namespace tw::service::osexec {
namespace {

std::string read_then_write(std::string_view text) {
  auto r = wire::read_json<ExitOutput>(text);
  return r ? wire::write_json(*r) : "error: " + r.error().message();
}

TEST(ExitOutput, WritesEachVariantWithTheTagFirst) {
  EXPECT_EQ(wire::write_json(ExitOutput(ExitCode{-1})), R"({"type":"code","code":-1})");
  EXPECT_EQ(wire::write_json(ExitOutput(ExitSignal{9})), R"({"type":"signal","signal":9})");
  EXPECT_EQ(wire::write_json(ExitOutput(ExitError{"wait failed (os error 10)"})),
            R"x({"type":"error","error":"wait failed (os error 10)"})x");
}

TEST(ExitOutput, KeepsCodesInTheSignedRange) {
  // Taken as signed, 3221225477 becomes 3221225477 - 4294967296 = -1073741819. The reader below
  // refuses the unsigned form as out of range.
  EXPECT_EQ(wire::write_json(ExitOutput(ExitCode{exit_code_as_signed(3221225477u)})),
            R"({"type":"code","code":-1073741819})");

  struct Row {
    std::string_view input;
    std::string_view expected;
  };
  // The tag may come last on input, yet it is written first. -2147483649 is one below the smallest
  // i32. 1.0 and 1e0 are refused although their value is whole, and both are reported as `1.0`.
  for (const Row& row : std::vector<Row>{
           {R"({"code":-1073741819,"type":"code"})", R"({"type":"code","code":-1073741819})"},
           {R"({"type":"code","code":3221225477})",
            "error: invalid value: integer `3221225477`, expected i32"},
           {R"({"type":"code","code":-2147483649})",
            "error: invalid value: integer `-2147483649`, expected i32"},
           {R"({"type":"code","code":1.0})",
            "error: invalid type: floating point `1.0`, expected i32"},
           {R"({"type":"code","code":1e0})",
            "error: invalid type: floating point `1.0`, expected i32"},
           {R"({"type":"signal","signal":"9"})",
            R"(error: invalid type: string "9", expected i32)"},
           {R"({"type":"exit","code":0})",
            "error: unknown variant `exit`, expected one of `code`, `signal`, `error`"},
           {R"({"type":"code","code":0,"type":"code"})", "error: duplicate field `type`"},
           {R"({"code":0})", "error: missing field `type`"},
           {"[]", "error: missing field `type`"},
           {"null", "error: invalid type: unit value, expected internally tagged enum ExitOutput"},
       }) {
    EXPECT_EQ(read_then_write(row.input), row.expected) << row.input;
  }
}

}  // namespace
}  // namespace tw::service::osexec
