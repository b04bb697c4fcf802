/*
 * Checks the path from printed backtrace text to frames, first with fixed texts and then with
 * errors that capture the real call stack. Fixed cases compare the frames as JSON, which also
 * shows which members are absent. The live test relies on two functions that must stay visible as
 * separate stack frames, and on finding them by name, file and line.
 */
#include "utils/stacktrace_parser/parser.h"

#include "utils/backtrace.h"
#include "utils/stacktrace_parser/utils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace tw::stacktrace_parser {
namespace {

std::string frames_json(std::string_view text) {
  return tw::wire::write_json(read_backtrace_frames(text));
}

TEST(StacktraceParserTest, ReadsFramesFromPrintedLines) {
  struct Case {
    const char* name;
    std::string text;
    std::string frames;
  };
  const Case cases[] = {
      {"full frame with hash suffix and location",
       "   0: 0x4a5b60 - app::run::h0123456789abcdef\n      at C:\\src\\main.cpp:12:5\n",
       R"([{"function":"app::run","filename":"main.cpp","abs_path":"C:\\src\\main.cpp",)"
       R"("lineno":12,"colno":5,"instruction_addr":"0x4a5b60"}])"},
      {"escapes decoded, symbol kept", "   0: 0x1 - app$LT$T$GT$::run\n",
       R"([{"function":"app<T>::run","symbol":"app$LT$T$GT$::run","instruction_addr":"0x1"}])"},
      {"bracketed hash after a word character goes",
       "   0: 0x1 - core[0123456789abcdef]::panicking\n",
       R"([{"function":"core::panicking","instruction_addr":"0x1"}])"},
      {"bracketed hash at the start stays", "[0123456789abcdef]::x\n",
       R"([{"function":"[0123456789abcdef]::x"}])"},
      {"bracketed hash after a blank stays", "a [0123456789abcdef]\n",
       R"([{"function":"a [0123456789abcdef]"}])"},
      {"fifteen hash digits stay", "app::run::h0123456789abcde\n",
       R"([{"function":"app::run::h0123456789abcde"}])"},
      {"upper-case hash digits stay", "app::run::h0123456789ABCDEF\n",
       R"([{"function":"app::run::h0123456789ABCDEF"}])"},
      {"address in parentheses", "foo (0x1234)\n",
       R"([{"function":"foo","instruction_addr":"0x1234"}])"},
      {"trailing blanks kept", "foo   \n", R"([{"function":"foo   "}])"},
      {"inlined line takes the address above", "   0: 0x10 - outer\n      inner\n",
       R"([{"function":"outer","instruction_addr":"0x10"},)"
       R"({"function":"inner","instruction_addr":"0x10"}])"},
      {"first line without an address has none", "inner\n   1: 0x10 - outer\n",
       R"([{"function":"inner"},{"function":"outer","instruction_addr":"0x10"}])"},
      {"location with a line only", "   0: 0x1 - f\n      at src/a.cpp:7\n",
       R"([{"function":"f","filename":"a.cpp","abs_path":"src/a.cpp","lineno":7,)"
       R"("instruction_addr":"0x1"}])"},
      {"location without numbers", "   0: 0x1 - f\n      at src/a.cpp\n",
       R"([{"function":"f","filename":"a.cpp","abs_path":"src/a.cpp","instruction_addr":"0x1"}])"},
      {"upper-case address is part of the symbol", "   0: 0x4A5B60 - app::run\n",
       R"([{"function":"0x4A5B60 - app::run"}])"},
      {"a line with a parenthesis gives no frame; its location line does",
       "   0: 0x5 - a\n   1: 0x6 - <(A, B) as Tr>::f\n      at src/x.rs:3\n",
       R"([{"function":"a","instruction_addr":"0x5"},)"
       R"({"function":"at src/x.rs:3","instruction_addr":"0x5"}])"},
      {"carriage returns give nothing", "   0: 0x1 - f\r\n      at a.cpp:1\r\n", "[]"},
      {"no fitting line", "(\n  (\n", "[]"},
      {"empty text", "", "[]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frames_json(c.text), c.frames) << c.name;
  }
}

TEST(StacktraceParserTest, CleansSymbolsAndPaths) {
  EXPECT_EQ(decode_symbol_escapes("$LT$$GT$$LP$$RP$$C$$u20$$SP$$u22$$u7e$"), "<>(), @\"~");
  // Only the exact codes are escapes; "$LTX$" and a lone "$" stay.
  EXPECT_EQ(decode_symbol_escapes("$LTX$ $ $LT"), "$LTX$ $ $LT");
  // One suffix is removed per call, the last one, because the pattern is anchored at the end of
  // the symbol.
  EXPECT_EQ(clean_symbol_hashes("a::h0123456789abcdef::h0123456789abcdef"), "a::h0123456789abcdef");
  EXPECT_EQ(path_file_name("C:\\src/main.cpp"), "main.cpp");
  EXPECT_EQ(path_file_name("main.cpp"), "main.cpp");
  EXPECT_EQ(path_file_name("src/"), "");
}

// Work done after a call or construction keeps it from becoming a tail call, which would drop the
// caller's frame from the captured stack.
std::atomic<int> g_sink{0};

// Without noinline the function could be merged into its caller and lose its own stack frame.
[[gnu::noinline]] tw::Error make_error_deep() {
  tw::Error error("deep-failure");
  g_sink.fetch_add(1);
  return error;
}

[[gnu::noinline]] tw::Error make_error_outer() {
  tw::Error error = make_error_deep();
  g_sink.fetch_add(1);
  return error;
}

// Index of the first frame, counted from the outermost, whose function contains the given part and
// which has a location in this source file; -1 when there is none. Asking for a line number passes
// over frames without a usable location.
std::ptrdiff_t index_of(const Stacktrace& trace, std::string_view function_part) {
  for (std::size_t i = 0; i < trace.frames.size(); ++i) {
    const auto& f = trace.frames[i];
    if (f.function && f.function->find(function_part) != std::string::npos &&
        f.filename == "parser_test.cpp" && f.lineno)
      return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

TEST(StacktraceParserTest, ErrorsCarryTheirCallStackWhileCaptureIsOn) {
  std::optional<Stacktrace> trace;
  tw::Error error("x");
  {
    // Capture must be on while make_error_deep constructs its error, as that is where the stack is
    // recorded.
    ScopedBacktraceCapture on(true);
    error = make_error_outer();
    trace = backtrace_to_stacktrace(error);
  }
  ASSERT_TRUE(trace.has_value());
  const auto deep = index_of(*trace, "make_error_deep()");
  const auto outer = index_of(*trace, "make_error_outer()");
  ASSERT_GE(deep, 0) << tw::wire::write_json(*trace);
  ASSERT_GE(outer, 0) << tw::wire::write_json(*trace);
  // The caller comes before the function it called, so the smaller index belongs to
  // make_error_outer.
  EXPECT_LT(outer, deep) << "outermost first";
  // The function's name holds parentheses, which travel escaped in the printed text.
  EXPECT_EQ(trace->frames[static_cast<std::size_t>(deep)].function,
            "tw::stacktrace_parser::(anonymous namespace)::make_error_deep()");

  // Copying an error and adding context must both keep the original stack. These conversions run
  // after the capture scope has ended, so they also show that the trace belongs to the error and
  // not to the scope.
  const tw::Error copy = error;
  tw::Error contexted = error;
  contexted.context("outer-step");
  EXPECT_EQ(backtrace_to_stacktrace(copy), trace);
  EXPECT_EQ(backtrace_to_stacktrace(contexted), trace);

  // An error made while capture is off carries no backtrace, so the conversion gives no value
  // rather than an empty trace.
  ScopedBacktraceCapture off(false);
  EXPECT_FALSE(backtrace_to_stacktrace(make_error_outer()).has_value());
}

}  // namespace
}  // namespace tw::stacktrace_parser
