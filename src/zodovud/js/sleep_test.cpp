/*
 * Checks the sleep argument rule directly, then the installed sleep through scripts that run in a
 * real instance, and last the text and the failure reports of the platform tools. The script tests
 * build an instance, call its `run` method and compare the JSON that comes back. The report test
 * records what is sent while an instance is created, so its recorder has to exist before
 * new_instance is called.
 */
#include "zodovud/js/sleep.h"

#include "features/analytics/report.h"
#include "zodovud/js/js_test_support.h"
#include "zodovud/js/platform_tools.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace tw::zodovud::js {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace testing;

TEST(JsSleep, MillisecondRule) {
  struct Case {
    double value;
    std::expected<std::int64_t, std::string> expected;
  };
  // The large rows sit on the edges of the range. 9223372036854774784 is 2^63 - 1024, the largest
  // double below 2^63, and converts exactly. 2^63 itself gives INT64_MAX, while 1e19 lies above it
  // and is an overflow. -2^63 fits, so it is no underflow.
  const Case cases[] = {
      {0, 0},
      {0.4, 0},
      {1.9, 1},
      {-1.9, -1},
      {NAN, 0},
      {9223372036854774784.0, 9223372036854774784},
      {9223372036854775808.0, INT64_MAX},
      {-9223372036854775808.0, INT64_MIN},
      {INFINITY, std::unexpected("Error converting from js 'f64' into type 'i64': Overflow")},
      {1e19, std::unexpected("Error converting from js 'f64' into type 'i64': Overflow")},
      {-INFINITY, std::unexpected("Error converting from js 'f64' into type 'i64': Underflow")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sleep_millis_from_number(c.value), c.expected) << c.value;
}

TEST(JsSleep, ScriptSideBehaviour) {
  // The script's helper `t` awaits f() inside its try block, so a synchronous throw and a rejected
  // promise both end up in `out` as text with the error class in front. Calls that must throw at
  // once stand outside `t`, in plain try blocks without await.
  auto instance = must_instance(with_metadata(
      "async run() {\n"
      "  const out = {};\n"
      "  const t = async (name, f) => { try { out[name] = await f(); } catch (e) {"
      " out[name] = (e instanceof TypeError ? 'TypeError: ' : 'Error: ') + e.message; } };\n"
      "  await t('zero', () => __sleep(0));\n"
      "  await t('fraction', () => __sleep(0.4));\n"
      "  await t('nan', () => __sleep(NaN));\n"
      "  await t('extra', () => __sleep(0, 'ignored'));\n"
      "  await t('waits', async () => { const s = performance.now(); await __sleep(1.9);"
      " return performance.now() - s >= 1; });\n"
      "  let made = 'none';\n"
      "  try { made = __sleep(Infinity); } catch (e) { out.infinity = e.message; }\n"
      "  try { made = __sleep('100'); } catch (e) { out.string = e instanceof TypeError && "
      "e.message; }\n"
      "  try { made = __sleep(); } catch (e) { out.missing = e.message; }\n"
      "  out.made = made;\n"
      "  const negative = __sleep(-5);\n"
      "  out.isPromise = negative instanceof Promise;\n"
      "  await t('negative', () => negative);\n"
      "  const d = Object.getOwnPropertyDescriptor(__sleep, 'name');\n"
      "  out.name = [d.value, d.writable, d.enumerable, d.configurable];\n"
      "  return out;\n"
      "}"));
  ASSERT_TRUE(instance);
  auto out = nlohmann::json::parse(call(*instance, "run"));
  // A failed sleep would have left an error string here. Null also covers an undefined result
  // whose key is absent from the JSON, since operator[] on a non-const json object inserts null
  // for a missing key.
  EXPECT_EQ(out["zero"], nullptr);
  EXPECT_EQ(out["fraction"], nullptr);
  EXPECT_EQ(out["nan"], nullptr);
  EXPECT_EQ(out["extra"], nullptr);
  // 1.9 is cut to 1, so the script can rely on a wait of at least 1 ms, not 2.
  EXPECT_EQ(out["waits"], true);
  EXPECT_EQ(out["infinity"], "Error converting from js 'f64' into type 'i64': Overflow");
  // A numeric string is refused, not coerced. The script stores `false` instead of the message if
  // the error is not a TypeError, so this line checks the class as well.
  EXPECT_EQ(out["string"], "Error converting from js 'string' into type 'f64'");
  EXPECT_EQ(out["missing"], "Error calling function with 0 argument(s) while 1 where expected");
  // `made` keeps its first value because the three bad calls throw before they return anything. A
  // promise that rejected later would have replaced it.
  EXPECT_EQ(out["made"], "none");
  // A negative count takes the other route: -5 converts to an integer, so the call returns a
  // promise, and the error arrives when that promise is awaited.
  EXPECT_EQ(out["isPromise"], true);
  EXPECT_EQ(out["negative"],
            "TypeError: Error converting from js 'args[0]' into type 'non-negative-number': "
            "timeout ms must be >= zero but got -5");
  // The function's own name is "sleep" even though the global is `__sleep`. The flags are
  // writable, enumerable and configurable, in that order.
  EXPECT_EQ(out["name"], nlohmann::json::parse("[\"sleep\", false, false, true]"));
}

TEST(JsSleep, SleepsRunSideBySide) {
  auto instance =
      must_instance(with_metadata("async run() { const order = [];\n"
                                  "  await Promise.all([__sleep(20).then(() => order.push(20)),"
                                  " __sleep(1).then(() => order.push(1))]);\n"
                                  "  return order; }"));
  ASSERT_TRUE(instance);
  // The 20 ms sleep starts first but finishes last. Sleeps that ran one after the other would give
  // [20,1].
  EXPECT_EQ(call(*instance, "run"), "[1,20]");
}

TEST(JsPlatformTools, PlaceholdersAreReplacedConsoleFirst) {
  // The console symbol itself contains the sleep placeholder, which makes the order of replacement
  // visible: the third row becomes c_s.log only if the console goes first and the sleep pass then
  // rewrites the inserted text.
  PlatformToolsConfig tools{"p", "c_$$__TARNWHISTLE_INTERNAL_SLEEP_SYMBOL", "s", ""};
  struct Case {
    std::string code;
    std::string text;
  };
  // In the last row the placeholder takes the two dollar signs next to it, and the two in front
  // stay as they are.
  const Case cases[] = {
      {"export default 1;", "export default 1;"},
      {"$$__TARNWHISTLE_INTERNAL_SLEEP_SYMBOL+$$__TARNWHISTLE_INTERNAL_SLEEP_SYMBOL", "s+s"},
      {"$$__TARNWHISTLE_INTERNAL_CONSOLE_SYMBOL.log", "c_s.log"},
      {"$$$$__TARNWHISTLE_INTERNAL_SLEEP_SYMBOL", "$$s"},
  };
  for (const auto& c : cases) {
    tools.platform_tools_code = c.code;
    EXPECT_EQ(platform_tools_module_text(tools), c.text);
  }
}

// NaN and Infinity are read-only globals in JavaScript, so using them as bridge names makes both
// installs fail.
TEST(JsPlatformTools, FailedInstallsAreReportedAndCreationGoesOn) {
  features::analytics::ScopedRecordingReports reports;
  auto tools = test_platform_tools();
  tools.console_bridge_global_symbol = "NaN";
  tools.sleep_bridge_global_symbol = "Infinity";
  auto instance = new_instance(with_metadata("probe() { return [typeof Infinity, typeof NaN]; }"),
                               {}, std::nullopt, tools, "named");
  ASSERT_TRUE(instance) << instance.error().debug_text();
  // The instance still answers calls, and both globals still hold their built-in numbers.
  EXPECT_EQ(call(**instance, "probe"), "[\"number\",\"number\"]");
  auto sent = reports.reports();
  // The order matters below: the sleep report comes before the console report.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].key, "platform-tools-utils-init-error");
  EXPECT_THAT(sent[0].causes[0],
              StartsWith("js-context-catch-not-exception e=init-utils-sleep Infinity"));
  EXPECT_THAT(sent[0].causes[0], HasSubstr("'Infinity' is read-only"));
  EXPECT_EQ(sent[1].key, "platform-tools-console-init-error");
  EXPECT_EQ(sent[1].causes[0], "init-console NaN");
  for (const auto& r : sent)
    EXPECT_EQ(r.payload, nlohmann::json({{"has_extension_name", true}}));

  // Drops the first instance's reports, whose payload says true, so that the loop below sees those
  // of the unnamed instance.
  reports.sink().clear();
  auto unnamed = new_instance(with_metadata(""), {}, std::nullopt, tools, "");
  ASSERT_TRUE(unnamed);
  for (const auto& r : reports.reports()) {
    EXPECT_EQ(r.payload, nlohmann::json({{"has_extension_name", false}}));
  }
}

}  // namespace
}  // namespace tw::zodovud::js
