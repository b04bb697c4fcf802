/*
 * Checks the script console from both ends: scripts run in a real instance, and the entries are
 * read back from the channel whose sender that instance was given. The fixture's log() makes one
 * such round trip, on which the conversion tests build. Other tests cover detached methods, a full
 * or closed channel, a dropped instance and a missing sender, while the first and last need no
 * engine.
 */
#include "zodovud/js/console.h"

#include "zodovud/js/js_test_support.h"
#include "zodovud/js/value_debug.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tw::zodovud::js {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using namespace testing;

const std::string kPrefix = "RustParsingError, debug fmt: ";

TEST(JsConsole, ValueRenderingTable) {
  struct Case {
    ValueView value;
    std::string text;
  };
  // Only the message is set, so the expected text shows both the Some and the None form.
  ValueView error{ValueKind::kException};
  error.message = "m";
  const Case cases[] = {
      {{ValueKind::kUndefined}, "Undefined\"undefined\""},
      {{ValueKind::kNull}, "Null\"null\""},
      {{ValueKind::kBool, true}, "Bool(true)"},
      {{ValueKind::kInt, false, -7}, "Int(-7)"},
      {{ValueKind::kFloat, false, 0, 1.5}, "Float(1.5)"},
      {{ValueKind::kFloat, false, 0, 0.1}, "Float(0.1)"},
      {{ValueKind::kObject, false, 0, 0, "", 0xabc}, "Object(0xabc)"},
      {{ValueKind::kModule}, "Module\"module\""},
      {{ValueKind::kBigInt}, "BigInt\"BigInt\""},
      {{ValueKind::kUnknown}, "Unknown\"unknown\""},
      {{ValueKind::kString, false, 0, 0, "a\"b\n"}, "String(\"a\\\"b\\n\")"},
      {error, "Exception(\nException { message: Some(\"m\"), stack: None })\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(value_debug_text(c.value), c.text);
}

struct ConsoleFixture : ::testing::Test {
  void SetUp() override {
    // Capacity 1 lets a second unread entry already find the channel full.
    auto [tx, rx] = make_channel<LogEntry>(1);
    receiver = std::move(rx);
    // Both hooks take script source as data. "run" spreads the evaluated value into the call, so
    // js must evaluate to an array; in "unbound" the direct eval sees the local f, a console
    // method separated from its object.
    instance = must_instance(
        with_metadata("run(args) { platform.console[args.level](...eval(args.js)); },\n"
                      "unbound(js) { const f = __console.log;"
                      " try { eval(js); return 'no throw'; } catch (e) {"
                      " return [e instanceof TypeError, e.message]; } }"),
        {}, tx);
    ASSERT_TRUE(instance);
  }
  // Sends one console call and returns the entry it produced. A missing entry is recorded as a
  // failure and replaced by an empty LogEntry, so the caller can still compare.
  LogEntry log(const std::string& level, const std::string& js) {
    nlohmann::json args = {{"level", level}, {"js", js}};
    EXPECT_EQ(call(*instance, "run", {args.dump()}), "undefined");
    auto entry = receiver.receive();
    EXPECT_TRUE(entry);
    return entry.value_or(LogEntry{});
  }
  Receiver<LogEntry> receiver;
  std::shared_ptr<ExtensionInstance> instance;
};

TEST_F(ConsoleFixture, ArgumentsBecomeTexts) {
  EXPECT_EQ(log("log", "[]"), (LogEntry{"log", {}}));
  EXPECT_EQ(log("warn", "['a', 1.5, true]"),
            (LogEntry{"warn", {"a", kPrefix + "Float(1.5)", kPrefix + "Bool(true)"}}));
  // Integral values within 32 bits print as Int however they were computed: 6 / 2 gives Int(3). 2
  // ** 31 is 2147483648, one above the largest 32-bit integer, so it prints as Float, as does -0.
  // Strings pass through without the prefix.
  EXPECT_EQ(log("debug", "[42, 2 ** 31, 6 / 2, -0, 'x', null, undefined, 10n]"),
            (LogEntry{"debug",
                      {kPrefix + "Int(42)", kPrefix + "Float(2147483648)", kPrefix + "Int(3)",
                       kPrefix + "Float(-0)", "x", kPrefix + "Null\"null\"",
                       kPrefix + "Undefined\"undefined\"", kPrefix + "BigInt\"BigInt\""}}));
  // These texts hold addresses that differ between runs, so only their shape is matched. A plain
  // named function counts as a Constructor, like a class, because it can be called with new; an
  // arrow function cannot.
  auto kinds = log("error",
                   "[{}, [], () => 1, function named() {}, class K {}, Promise.resolve(),"
                   " Symbol('s')]");
  EXPECT_EQ(kinds.level, "error");
  EXPECT_THAT(kinds.args, ElementsAre(MatchesRegex(".*Object\\(0x[0-9a-f]+\\)"),
                                      MatchesRegex(".*Array\\(0x[0-9a-f]+\\)"),
                                      MatchesRegex(".*Function\\(0x[0-9a-f]+\\)"),
                                      MatchesRegex(".*Constructor\\(0x[0-9a-f]+\\)"),
                                      MatchesRegex(".*Constructor\\(0x[0-9a-f]+\\)"),
                                      MatchesRegex(".*Promise\\(0x[0-9a-f]+\\)"),
                                      MatchesRegex(".*Symbol\\(0x[0-9a-f]+\\)")));
  auto error = log("log", "[new Error('bad')]");
  ASSERT_EQ(error.args.size(), 1u);
  EXPECT_THAT(error.args[0], MatchesRegex("RustParsingError, debug fmt: Exception\\(\nException "
                                          "\\{ message: Some\\(\"bad\"\\), stack: Some\\(.*\\) "
                                          "\\}\\)\n"));
}

TEST_F(ConsoleFixture, AMethodOffItsObjectThrowsTheConversionError) {
  // The argument is itself JSON text, hence the inner quotes. Called bare, f has undefined as its
  // this value; the second call supplies a plain object instead.
  EXPECT_EQ(call(*instance, "unbound", {"\"f('x')\""}),
            "[true,\"Error converting from js 'undefined' into type 'Console'\"]");
  EXPECT_EQ(call(*instance, "unbound", {"\"f.call({}, 'x')\""}),
            "[true,\"Error converting from js 'object' into type 'Console'\"]");
  // kEmpty shows that neither rejected call sent an entry and that the channel is still open.
  EXPECT_EQ(receiver.try_receive().status, ReceiveStatus::kEmpty);
}

TEST_F(ConsoleFixture, CallsReturnAtOnceWhileTheReceiverIsSlowOrGone) {
  // The channel holds one entry; the other calls wait in their own tasks.
  nlohmann::json args = {{"level", "log"}, {"js", "[1]"}};
  // Nothing is read during this loop: the first entry fills the channel and the remaining sends
  // have to wait, yet each call must return.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(call(*instance, "run", {args.dump()}), "undefined");
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(receiver.receive());
  // All five entries have been drained, so the next call meets a closed channel rather than a full
  // one; its entry is dropped and the script notices nothing.
  receiver.close();
  EXPECT_EQ(call(*instance, "run", {args.dump()}), "undefined");
}

TEST(JsConsole, DroppingTheInstanceClosesTheChannel) {
  auto [tx, rx] = make_channel<LogEntry>(1);
  // The sender is moved in, not copied as in the fixture, so the test keeps no live sender that
  // could hold the channel open.
  auto instance = must_instance(with_metadata(""), {}, std::move(tx));
  ASSERT_TRUE(instance);
  instance.reset();
  // The engine is freed on its own thread after reset() returns, so this receive may have to wait
  // for the last sender to go before it comes back empty.
  EXPECT_FALSE(rx.receive());
}

TEST(JsConsole, WithoutASenderCallsSucceed) {
  // The return after the log call proves that the script runs on past it.
  auto instance = must_instance(with_metadata("run() { platform.console.log('x', 1); return 1; }"));
  ASSERT_TRUE(instance);
  EXPECT_EQ(call(*instance, "run"), "1");
}

TEST(JsConsole, LogEntryJson) {
  // The ordered type matters: plain nlohmann::json sorts its keys and would put "args" before
  // "level".
  nlohmann::ordered_json json = LogEntry{"warn", {"a"}};
  EXPECT_EQ(json.dump(), "{\"level\":\"warn\",\"args\":[\"a\"]}");
}

}  // namespace
}  // namespace tw::zodovud::js
