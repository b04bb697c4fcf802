/*
 * Runs a small table of test commands through a real shell app and checks what the caller gets
 * back. A call goes in by name with a JSON payload; the dispatcher finds the entry, decodes its
 * parameters, runs the body and encodes the result or error as the reply. The bodies are free
 * functions, so they report to the running fixture through g_probe, which the fixture sets before
 * the first call and clears last. The final test needs no app and checks only how an error chain
 * becomes text.
 */
#include "commands/command.h"
#include "commands/handler.h"

#include "platform/shell/shell_testing.h"
#include "platform/shell/test_support.h"
#include "utils/panic_hook.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace tw::commands {

// Declared ahead of the unnamed namespace because the Codec specialisation that follows has to
// name it from outside tw::commands and be seen before the registry instantiates the codec.
struct Unwritable {};

}  // namespace tw::commands

// A result whose writer gives up, as a record writer meeting a value it cannot express would.
template <>
struct tw::wire::Codec<tw::commands::Unwritable> {
  static void write(Writer&, const tw::commands::Unwritable&) {
    throw std::runtime_error("cannot write Unwritable");
  }
};

namespace tw::commands {
namespace {

using boost::asio::awaitable;
using E = CommandExecution;
using ::testing::HasSubstr;

// Stands in for an injected service, found by its type. The count is atomic because the body and
// the test may touch it from different threads.
struct Counter {
  std::atomic<int> calls{0};
};

// A small registry of test commands exercising every parameter kind and execution.
struct Probe {
  // Lets a test prove that a refused call never reached the echo body: the count must still be 0.
  std::atomic<int> runs{0};
  std::promise<void> release;
  // Built from release, so it must stay declared after it. A shared future lets several waiting
  // bodies watch the same release.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> waiting{0};
};
Probe* g_probe = nullptr;

// Puts a present name in quotes, so an empty string prints as "" and differs from an absent one,
// which prints as none.
awaitable<Result<std::string>> echo(bool enabled, std::optional<std::string> name, std::int64_t n) {
  ++g_probe->runs;
  co_return fmt::format("{}:{}:{}", enabled, name ? "\"" + *name + "\"" : "none", n);
}

awaitable<Result<void>> nothing(std::shared_ptr<Counter> counter) {
  ++counter->calls;
  co_return Result<void>{};
}

awaitable<Result<int>> fails() {
  // Each context wraps what is already there, so the text added last, outer-key, comes first in
  // the answer and inner last.
  Error e("inner");
  e.context("middle").context("outer-key");
  co_return fail(std::move(e));
}

awaitable<Result<int>> throws() {
  throw std::runtime_error("boom");
  // Never reached, but the co_return makes this function a coroutine, so the exception leaves the
  // running body and not the plain call that creates it.
  co_return 0;
}

awaitable<Result<Unwritable>> unwritable() {
  co_return Unwritable{};
}

// Waits until released; counts how many calls wait at once.
awaitable<Result<int>> slow(shell::Window window) {
  ++g_probe->waiting;
  // Copied into the coroutine frame, so the wait no longer depends on the probe's own members.
  auto released = g_probe->released;
  // Polls with a zero wait and sleeps on a timer in between, so a waiting body gives its worker
  // thread back and does not block it.
  while (released.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor,
                                std::chrono::milliseconds(1));
    co_await t.async_wait(boost::asio::use_awaitable);
  }
  co_return window.is_destroyed() ? 1 : 0;
}

awaitable<Result<bool>> ignores_arguments() {
  co_return true;
}

std::thread::id g_body_thread;
// A plain function, not a coroutine: it records its thread for the test to compare with the main
// thread.
Result<void> paste(std::shared_ptr<shell::App> app) {
  g_body_thread = std::this_thread::get_id();
  EXPECT_TRUE(app->is_main_thread());
  return {};
}

CommandRegistry test_registry() {
  CommandRegistry r;
  r.push_back(command<E::kTask>("echo", &echo, arg<bool>("enabled"),
                                arg<std::optional<std::string>>("name"), arg<std::int64_t>("n")));
  r.push_back(command<E::kTask>("nothing", &nothing, service<Counter>("store")));
  r.push_back(command<E::kTask>("fails", &fails));
  r.push_back(command<E::kTask>("throws", &throws));
  r.push_back(command<E::kTask>("unwritable", &unwritable));
  r.push_back(command<E::kTask>("slow", &slow, calling_window));
  r.push_back(command<E::kTaskWithoutArguments>("no_arguments", &ignores_arguments));
  r.push_back(command<E::kCallingThread>("paste", &paste, app_handle));
  return r;
}

class DispatchTest : public ::testing::Test {
 protected:
  // The dispatcher is installed before the app exists, so it gets the still empty binding, which
  // is bound once build() has returned the app. The "main" window is needed because the tests send
  // their calls from it.
  DispatchTest() {
    g_probe = &probe_;
    shell::set_async_runtime(rt_);
    shell::Builder b;
    b.invoke_handler(make_command_dispatcher(test_registry(), binding_));
    auto app = b.build(shell::testing::test_context());
    EXPECT_TRUE(app);
    app_ = *app;
    binding_->bind(app_);
    running_.emplace(app_);
    EXPECT_TRUE(app_->create_window({.label = "main"}));
  }
  // Releases first, so a slow body still waiting can end before the app and runtime go. A second
  // set_value on one promise throws, so a test that releases early must leave a fresh promise
  // here.
  ~DispatchTest() override {
    probe_.release.set_value();
    running_.reset();
    app_.reset();
    shell::reset_async_runtime_for_tests();
    g_probe = nullptr;
  }

  // Blocks until the reply arrives, so slow cannot be called this way before its release: it would
  // use up the whole ten seconds.
  Result<Json> call(std::string command, Json args) {
    auto f = app_->invoke("main", std::move(command), std::move(args));
    EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return f.get();
  }
  std::string error_of(std::string command, Json args) {
    auto r = call(std::move(command), std::move(args));
    // The streamed dump is evaluated only when the expectation fails, which is exactly when r
    // holds a value to print.
    EXPECT_FALSE(r) << r->dump();
    return r ? std::string() : r.error().message();
  }

  shell::testing::TempXdg xdg_;
  runtime::Runtime rt_{{.worker_threads = 4}};
  Probe probe_;
  std::shared_ptr<AppBinding> binding_ = std::make_shared<AppBinding>();
  std::shared_ptr<shell::App> app_;
  std::optional<shell::RunningApp> running_;
};

TEST_F(DispatchTest, NamesMatchExactlyOrTheShellAnswersNotFound) {
  for (const char* name : {"Echo", "echo ", " echo", "ech", "echo2", ""}) {
    EXPECT_EQ(error_of(name, {{"enabled", true}, {"n", 1}}),
              fmt::format("Command {} not found", name));
  }
  EXPECT_EQ(probe_.runs, 0);
  // The same arguments succeed under the exact name, so the refusals above came from the name
  // alone.
  EXPECT_EQ(*call("echo", {{"enabled", true}, {"n", 1}}), "true:none:1");
}

TEST_F(DispatchTest, ArgumentsDecodeInDeclarationOrderWithTheReaderTexts) {
  struct Case {
    Json args;
    std::string error;
  };
  // A payload that is an array or a string has no members, so it reads as a missing first key. The
  // later cases keep enabled valid to let decoding get as far as name or n.
  const std::string prefix = "invalid args `enabled` for command `echo`: ";
  for (const Case& c : {
           Case{Json::object(), prefix + "command echo missing required key enabled"},
           Case{Json::array({true, 1}), prefix + "command echo missing required key enabled"},
           Case{"text", prefix + "command echo missing required key enabled"},
           Case{{{"enabled", "yes"}}, prefix + "invalid type: string \"yes\", expected a boolean"},
           // Two bad parameters: only the first is reported.
           Case{{{"enabled", 1}, {"n", "x"}},
                prefix + "invalid type: integer `1`, expected a boolean"},
           Case{{{"enabled", true}, {"name", 5}, {"n", 1}},
                "invalid args `name` for command `echo`: invalid type: integer `5`, expected a "
                "string"},
           Case{{{"enabled", true}, {"n", 1.5}},
                "invalid args `n` for command `echo`: invalid type: floating point `1.5`, "
                "expected i64"},
       }) {
    EXPECT_EQ(error_of("echo", c.args), c.error) << c.args.dump();
  }
  EXPECT_EQ(probe_.runs, 0);
  // Optional: missing and null are none, an empty string is a value; unknown members are ignored.
  EXPECT_EQ(*call("echo", {{"enabled", false}, {"n", -2}, {"extra", 1}}), "false:none:-2");
  EXPECT_EQ(*call("echo", {{"enabled", false}, {"name", nullptr}, {"n", 0}}), "false:none:0");
  EXPECT_EQ(*call("echo", {{"enabled", false}, {"name", ""}, {"n", 0}}), "false:\"\":0");
}

// Hostile arguments: an answer that quotes a 10 MB value or name stays short, and a value nested
// 100,000 levels deep answers the reader's limit; the program serves the next call as before.
TEST_F(DispatchTest, HugeAndDeepArgumentsAnswerShortErrorsAndServingGoesOn) {
  const std::string huge(10 * 1024 * 1024, 'y');
  const std::string bad_value = error_of("echo", {{"enabled", huge}});
  EXPECT_LT(bad_value.size(), 1024u);
  // The quoted value is cut to 200 characters and followed by its full size, 10 * 1024 * 1024 =
  // 10485760 bytes.
  EXPECT_EQ(bad_value, "invalid args `enabled` for command `echo`: invalid type: string \"" +
                           std::string(200, 'y') + "\"\u2026(10485760 bytes), expected a boolean");
  // Here the huge text is the command name, which the not-found answer must shorten too.
  EXPECT_LT(error_of(huge, Json::object()).size(), 1024u);

  for (const char open : {'[', '{'}) {
    std::string text;
    for (int i = 0; i < 100'000; ++i)
      text += open == '[' ? "[" : R"({"a":)";
    text += open == '[' ? std::string(100'000, ']') : "1" + std::string(100'000, '}');
    Json args = Json::object();
    args["enabled"] = Json::parse(text);
    // The limit is answered as bare text, without the "invalid args" prefix of the other decoding
    // errors. The value is moved in, which avoids copying 100,000 levels.
    EXPECT_EQ(error_of("echo", std::move(args)), "recursion limit exceeded") << open;
  }
  EXPECT_EQ(probe_.runs, 0);
  EXPECT_EQ(*call("echo", {{"enabled", true}, {"n", 1}}), "true:none:1");
}

TEST_F(DispatchTest, ABytesPayloadCannotGiveValues) {
  std::promise<Result<Json>> reply;
  // Built by hand because the fixture's call() carries only JSON. The window can stay empty since
  // echo does not ask for one.
  CommandRequest request{
      .command = "echo",
      .payload = Bytes{1, 2},
      .window = {},
      .app = app_,
      .resolver = CommandResolver(
          "echo", shell::Responder([&](Result<Json> r) { reply.set_value(std::move(r)); })),
  };
  // True although the command fails: the return value does not carry the outcome, which arrives
  // through the resolver.
  EXPECT_TRUE(dispatch_command_registry(test_registry(), std::move(request)));
  auto r = reply.get_future().get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "invalid args `enabled` for command `echo`: command echo expected a value for key "
            "enabled but the IPC call used a bytes payload");
}

TEST_F(DispatchTest, ServicesComeFromApplicationStateByType) {
  // Must run before manage() below, while no Counter is registered; the error names the parameter,
  // store, and the command.
  EXPECT_EQ(error_of("nothing", Json::object()),
            "service `store` of command `nothing` is not registered as application state");
  auto counter = std::make_shared<Counter>();
  app_->manage(counter);
  auto r = call("nothing", Json::object());
  ASSERT_TRUE(r);
  // A body that returns no value is answered with JSON null.
  EXPECT_EQ(r->dump(), "null");
  EXPECT_EQ(counter->calls, 1);
}

TEST_F(DispatchTest, BodyFailuresAnswerTheRenderedChainAndFaultsStillAnswer) {
  EXPECT_EQ(error_of("fails", Json::object()),
            "outer-key\n\nCaused by:\n    0: middle\n    1: inner");
  // The body's escaped exception is a panic: the hook sees it on the command's thread.
  std::vector<std::optional<std::string>> panics;
  // The hook runs on the command's thread, so its writes to panics are guarded.
  std::mutex panics_mutex;
  const PanicHookFn previous = take_panic_hook();
  set_panic_hook([&](const PanicInfo& info) {
    std::lock_guard lock(panics_mutex);
    panics.push_back(info.message);
  });
  EXPECT_EQ(error_of("throws", Json::object()),
            "command-failed-abnormally name=throws\n\nCaused by:\n    boom");
  // Restored before panics and its mutex leave scope, because the hook holds references to both.
  set_panic_hook(previous);
  EXPECT_EQ(panics, (std::vector<std::optional<std::string>>{"boom"}));
  // The body itself succeeds here; the failure comes from encoding its result, and the answer is
  // the writer's own message.
  EXPECT_EQ(error_of("unwritable", Json::object()), "cannot write Unwritable");
  // The pool survives: later calls still run.
  EXPECT_TRUE(call("echo", {{"enabled", true}, {"n", 1}}));
}

TEST_F(DispatchTest, WithoutArgumentsAndCallingThreadCommands) {
  // An array and a string pass as well as an object, because this kind of command never decodes
  // its payload.
  for (Json args : {Json::object(), Json::array(), Json("x")}) {
    EXPECT_EQ(*call("no_arguments", args), true);
  }
  std::thread::id reply_thread;
  std::thread::id main_thread;
  running_->on_main([&] {
    main_thread = std::this_thread::get_id();
    // Invoked from the main thread with a callback, so both the body and the reply can be checked
    // to stay on the calling thread.
    app_->invoke("main", "paste", Json::object(), [&](Result<Json> r) {
      EXPECT_TRUE(r);
      EXPECT_EQ(r->dump(), "null");
      reply_thread = std::this_thread::get_id();
    });
  });
  running_->drain();
  EXPECT_EQ(g_body_thread, main_thread);
  EXPECT_EQ(reply_thread, main_thread);
}

TEST_F(DispatchTest, CallsOfOneCommandRunTogetherAndAnswerAfterTheirWindowCloses) {
  auto first = app_->invoke("main", "slow", Json::object());
  auto second = app_->invoke("main", "slow", Json::object());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Neither body can end before the release, so if calls ran one after another the count would
  // stop at 1. The deadline turns that into a failed check, not a hang.
  while (probe_.waiting < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(probe_.waiting, 2);  // both bodies are running before either ends
  // Destroyed before the release, so both bodies find their window gone when they wake and return
  // 1.
  running_->on_main([&] { ASSERT_TRUE(app_->get_window("main")->destroy()); });
  probe_.release.set_value();
  probe_.release = std::promise<void>();  // the destructor's release goes to a fresh promise
  for (auto* f : {&first, &second}) {
    ASSERT_EQ(f->wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto r = f->get();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, 1);  // the window was gone when the body ended
  }
}

TEST(CommandErrorTextTest, RendersTheChainWithItsIndentation) {
  struct Case {
    std::vector<std::string> chain;
    std::string text;
  };
  for (const Case& c : {
           // A single cause gets no index; two or more are numbered from 0. Further lines of a
           // cause line up under its text: four spaces without an index, seven with one.
           Case{{"a"}, "a"},
           Case{{"a", "b"}, "a\n\nCaused by:\n    b"},
           Case{{"a", "b", "c"}, "a\n\nCaused by:\n    0: b\n    1: c"},
           Case{{"a", "b\nmore"}, "a\n\nCaused by:\n    b\n    more"},
           Case{{"a", "b\nmore", "c"}, "a\n\nCaused by:\n    0: b\n       more\n    1: c"},
       }) {
    // The chain is listed outermost first, so building starts from its last entry and wraps
    // backwards: for a, b, c the error starts as c, then gains b, then a.
    Error e(c.chain.back());
    for (auto it = c.chain.rbegin() + 1; it != c.chain.rend(); ++it)
      e.context(*it);
    EXPECT_EQ(command_error_text(std::move(e)), c.text);
  }
  // Eleven causes: the index stays right-aligned in five columns.
  Error e("cause");
  // The last context, c10, becomes the headline. The causes then run from c9 at index 0 to c0 at
  // 9, with cause at 10.
  for (int i = 0; i < 11; ++i)
    e.context("c" + std::to_string(i));
  EXPECT_THAT(command_error_text(e), HasSubstr("\n    9: c0\n   10: cause"));
}

}  // namespace
}  // namespace tw::commands
