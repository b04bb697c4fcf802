/*
 * Exercises the headless shell through its public API: the event loop, the state registry,
 * windows, events, IPC and assets. Each test builds its own App under a TempXdg, so no registered
 * state or log carries over from one to the next. Tests that need a live loop either run it on a
 * thread they join or use RunningApp, whose `drain` comes before checks on what the loop
 * delivered. Callbacks mostly append short strings to a vector, and the test then compares the
 * whole sequence, which catches missing, extra and reordered calls alike.
 */
#include "platform/shell/shell.h"

#include "platform/shell/path_resolver.h"
#include "platform/shell/shell_testing.h"
#include "platform/shell/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace tw::platform::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TempXdg;
using testing::test_context;

// The error text is streamed only when the expectation fails, so `error()` is not read on a
// successful result.
std::shared_ptr<App> build(Builder& b) {
  auto app = b.build(test_context());
  EXPECT_TRUE(app) << app.error().full_text();
  return *app;
}

// Turns a run event into text that a sequence check can compare. A request with code 5 becomes
// "exit-requested:5" and one without a code "exit-requested:none", which keeps a last-window close
// distinct from an exit with code 0.
std::string describe(const RunEvent& e) {
  switch (e.kind) {
    case RunEventKind::kReady:
      return "ready";
    case RunEventKind::kExitRequested:
      return "exit-requested:" + (e.code ? std::to_string(*e.code) : std::string("none"));
    case RunEventKind::kExit:
      return "exit";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new kind is added.
  return "?";
}

TEST(ShellLoopTest, SetupRunsOnTheMainThreadBeforeReadyAndOnlyALetThroughExitEndsTheLoop) {
  TempXdg xdg;
  std::vector<std::string> seen;
  std::thread::id setup_thread;
  Builder b;
  b.setup([&](App& app) -> Result<void> {
    EXPECT_TRUE(app.is_main_thread());
    setup_thread = std::this_thread::get_id();
    seen.push_back("setup");
    return {};
  });
  auto app = build(b);
  std::thread::id loop_thread;
  // `run` makes its caller the main thread, so the loop gets a thread of its own and the setup
  // hook's thread id can be compared with it afterwards.
  std::thread t([&] {
    loop_thread = std::this_thread::get_id();
    const int code = app->run([&](App&, RunEvent& e) {
      seen.push_back(describe(e));
      // Ready asks for exit 5; that request is prevented and replaced by 7, which passes and
      // becomes the return value of `run`. A request without a code would be prevented too, since
      // an empty optional never equals 7.
      if (e.kind == RunEventKind::kReady) app->request_exit(5);
      // Only the program's own code goes through.
      if (e.kind == RunEventKind::kExitRequested && e.code != 7) {
        e.prevent_exit();
        app->request_exit(7);
      }
    });
    EXPECT_EQ(code, 7);
  });
  // Joining first makes the loop thread's writes to `seen` and both thread ids visible here
  // without a lock.
  t.join();
  EXPECT_EQ(setup_thread, loop_thread);
  EXPECT_THAT(seen, ElementsAre("setup", "ready", "exit-requested:5", "exit-requested:7", "exit"));
}

TEST(ShellLoopTest, AnUnconditionalExitAsksNobodyAndStillSendsTheExitEvent) {
  TempXdg xdg;
  std::vector<std::string> seen;
  Builder b;
  auto app = build(b);
  std::thread t([&] {
    const int code = app->run([&](App&, RunEvent& e) {
      seen.push_back(describe(e));
      if (e.kind == RunEventKind::kReady) app->exit_unconditionally(0);
      // This would hold back the exit if a request were raised for it, and `seen` would then show
      // "exit-requested". The expected sequence goes straight from ready to exit.
      if (e.kind == RunEventKind::kExitRequested) e.prevent_exit();
    });
    EXPECT_EQ(code, 0);
  });
  t.join();
  EXPECT_THAT(seen, ElementsAre("ready", "exit"));
}

TEST(ShellLoopTest, ExitRequestsAfterTheLoopHasEndedLetTheApplicationGo) {
  TempXdg xdg;
  Builder b;
  auto app = build(b);
  std::thread t([&] {
    app->run([&](App&, RunEvent& e) {
      if (e.kind == RunEventKind::kReady) app->exit_unconditionally(0);
    });
  });
  t.join();
  // The ended loop never runs these; they must not hold the application in its own queue.
  app->request_exit(3);
  app->exit_unconditionally(4);
  // The lambdas captured `app` by reference and add no owner, so the reset drops the test's only
  // one. If a task still queued owned the application, the two would keep each other alive and the
  // weak pointer would not expire.
  std::weak_ptr<App> left = app;
  app.reset();
  EXPECT_TRUE(left.expired());
}

TEST(ShellLoopTest, AFailingSetupHookLeavesRunByAnException) {
  TempXdg xdg;
  Builder b;
  b.setup([](App&) -> Result<void> { return fail("init-app-error-service-locator"); });
  auto app = build(b);
  try {
    // Runs on the test's own thread, because an exception leaving a std::thread's function would
    // terminate the process instead of reaching the catch below.
    app->run({});
    FAIL() << "run returned";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("init-app-error-service-locator"));
  }
}

TEST(ShellLoopTest, RunOnMainThreadIsInlineThereAndQueuedElsewhere) {
  TempXdg xdg;
  Builder b;
  RunningApp running(build(b));
  std::vector<std::string> order;
  running.on_main([&] {
    // Order is the proof here: a queued task would run after the enclosing one had finished,
    // giving "after-inline" before "inline".
    running.app().run_on_main_thread([&] { order.push_back("inline"); });
    order.push_back("after-inline");
  });
  // The future blocks until the posted task has run, so this part needs no drain. A task run
  // inline would report the test's own thread id and fail the comparison.
  std::promise<std::thread::id> where;
  running.app().run_on_main_thread([&] { where.set_value(std::this_thread::get_id()); });
  EXPECT_NE(where.get_future().get(), std::this_thread::get_id());
  EXPECT_THAT(order, ElementsAre("inline", "after-inline"));
}

TEST(ShellLoopTest, TheResultFormQueuesBeforeTheLoopAndFailsOnceItHasEnded) {
  TempXdg xdg;
  Builder b;
  auto app = build(b);
  std::vector<std::string> ran;
  // No loop exists yet, so success here means only that the task was queued. It runs once
  // RunningApp starts the loop, and the first drain waits for that.
  ASSERT_TRUE(app->try_run_on_main_thread([&] { ran.push_back("before-run"); }));
  auto running = std::make_unique<RunningApp>(app);
  running->drain();
  {
    // The refusal lasts only as long as this block, and the same call succeeds again right after
    // it. The refused task must be dropped rather than kept for later, which the final sequence
    // confirms.
    ScopedMainThreadPostFailure refused(*app, "posting refused");
    auto r = app->try_run_on_main_thread([&] { ran.push_back("refused"); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "posting refused");
  }
  ASSERT_TRUE(app->try_run_on_main_thread([&] { ran.push_back("running"); }));
  running->drain();
  // Ends the loop while `app` still holds the application, so the next call meets a live App whose
  // loop is over.
  running.reset();
  auto ended = app->try_run_on_main_thread([&] { ran.push_back("ended"); });
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().message(), "the main thread's event loop has ended");
  EXPECT_THAT(ran, ElementsAre("before-run", "running"));
}

// A type that only these tests register, so the registry, which is keyed by type, has no entry for
// it in a new App.
struct Service {
  int value;
};

TEST(ShellStateTest, FirstRegistrationWinsAndTryStateAnswersNullBeforeIt) {
  TempXdg xdg;
  Builder b;
  auto app = build(b);
  EXPECT_EQ(app->try_state<Service>(), nullptr);
  EXPECT_TRUE(app->manage(std::make_shared<Service>(Service{1})));
  // The losing registration is reported by false and leaves the stored object alone: the lookup
  // below still reads 1, not 2.
  EXPECT_FALSE(app->manage(std::make_shared<Service>(Service{2})));
  EXPECT_EQ(app->state<Service>()->value, 1);
  // The shell registers its own path resolver and dialogs.
  EXPECT_NE(app->try_state<PathResolver>(), nullptr);
  EXPECT_NE(app->try_state<dialogs::DialogProvider>(), nullptr);
}

TEST(ShellStateDeathTest, LookupBeforeRegistrationAborts) {
  TempXdg xdg;
  Builder b;
  auto app = build(b);
  // The lookup runs in a child process, whose error output is matched against the pattern as a
  // regular expression, hence the escaped parentheses. No loop is started in this test, as forking
  // a process with several threads is fragile.
  EXPECT_DEATH(app->state<Service>(), "state\\(\\) called before manage\\(\\)");
}

TEST(ShellWindowTest, CloseRequestIsPreventableAndTheLastCloseAsksForAnExitWithoutCode) {
  TempXdg xdg;
  std::vector<std::string> events;
  // Atomic because the test thread changes it while the window hook reads it on the loop's thread.
  std::atomic<bool> keep_open = true;
  Builder b;
  b.on_window_event([&](App&, Window& w, const WindowEvent& e) {
    if (e.kind == WindowEventKind::kCloseRequested) {
      events.push_back("close-requested:" + w.label());
      if (keep_open) {
        // Preventing the close keeps the window in the registry and hiding it takes it off the
        // screen, so after the first close it is still found by label but is no longer visible.
        e.prevent_close();
        (void)w.hide();
      }
    }
    if (e.kind == WindowEventKind::kDestroyed) events.push_back("destroyed:" + w.label());
  });
  std::vector<std::string> run_events;
  auto app = build(b);
  RunningApp running(app, [&](App&, RunEvent& e) {
    if (e.kind == RunEventKind::kExitRequested) {
      run_events.push_back(describe(e));
      // Without this the last close would end the loop.
      e.prevent_exit();
    }
  });
  auto main = app->create_window({.label = "main", .title = "Main"});
  ASSERT_TRUE(main);
  // Labels are unique among open windows, and a label holding a space is refused as well.
  EXPECT_FALSE(app->create_window({.label = "main"}));
  EXPECT_FALSE(app->create_window({.label = "bad label"}));

  ASSERT_TRUE(main->close());
  // Success from `close` does not mean that the hooks have run; they run on the main thread, so
  // wait for it before looking at the result.
  running.drain();
  EXPECT_TRUE(app->get_window("main"));
  EXPECT_FALSE(main->snapshot().visible);

  keep_open = false;
  ASSERT_TRUE(main->close());
  running.drain();
  EXPECT_FALSE(app->get_window("main"));
  EXPECT_TRUE(main->is_destroyed());
  // The handle outlives its window: it can still be asked whether the window is destroyed, but
  // operations through it fail.
  EXPECT_FALSE(main->show());
  EXPECT_THAT(events,
              ElementsAre("close-requested:main", "close-requested:main", "destroyed:main"));
  // Two closes but a single request: the first was prevented, so the window count never reached
  // zero then.
  EXPECT_THAT(run_events, ElementsAre("exit-requested:none"));
}

TEST(ShellWindowTest, TheWindowSystemsLookIsKeptAsStateAndAnOwnerMustBeOpen) {
  TempXdg xdg;
  Builder b;
  auto app = build(b);
  RunningApp running(app);
  auto main = app->create_window({.label = "main"});
  ASSERT_TRUE(main);
  auto plain = main->snapshot();
  EXPECT_TRUE(plain.decorations && plain.resizable && plain.minimizable && plain.shadow);
  EXPECT_FALSE(plain.skip_taskbar || plain.accept_first_mouse || plain.owner || plain.backdrop);
  EXPECT_TRUE(plain.focused_at_creation);

  WindowOptions options{.label = "child", .visible = false, .focused = false};
  options.decorations = false;
  options.resizable = false;
  options.minimizable = false;
  options.shadow = false;
  options.skip_taskbar = true;
  options.accept_first_mouse = true;
  options.corner_radius = 8;
  // Naming an owner can fail, so the result is checked. The options keep the owner's name, which
  // matters when they are used again for the orphan below.
  ASSERT_TRUE(options.owned_by(*main));
  auto child = app->create_window(options);
  ASSERT_TRUE(child) << child.error().message();
  ASSERT_TRUE(child->apply_backdrop({13, 13, 13, 204}));
  auto s = child->snapshot();
  EXPECT_FALSE(s.decorations || s.resizable || s.minimizable || s.shadow || s.focused_at_creation);
  EXPECT_TRUE(s.skip_taskbar && s.accept_first_mouse);
  EXPECT_EQ(s.corner_radius, 8);
  EXPECT_EQ(s.owner, "main");
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(s.backdrop, (Tint{13, 13, 13, 204}));

  // An owner closed after it was named: the creation refuses; a closed handle refuses at once.
  options.label = "orphan";
  // `options` still names "main" as its owner. Draining lets the destruction finish, so that the
  // creation is tested against an owner that is really gone.
  ASSERT_TRUE(main->destroy());
  running.drain();
  auto orphan = app->create_window(options);
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().message(), "window `main` is destroyed");
  auto named = options.owned_by(*main);
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().message(), "window `main` is destroyed");
  // A refused creation must leave no half-registered window behind under its label.
  EXPECT_FALSE(app->get_window("orphan"));
}

TEST(ShellWindowTest, AnInjectedFailureHitsOneOperationOfOneWindowAndChangesNothing) {
  TempXdg xdg;
  Builder b;
  auto app = build(b);
  RunningApp running(app);
  auto main = *app->create_window({.label = "main", .title = "old"});
  auto settings = *app->create_window({.label = "settings", .title = "old"});
  {
    // The failure is narrowed by operation and by label. The checks below vary one at a time: the
    // same operation on "main" succeeds, and so does another operation on "settings".
    ScopedWindowOperationFailure failing(*app, WindowOperation::kSetTitle, "settings", "refused");
    auto r = settings.set_title("new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "refused");
    EXPECT_EQ(settings.snapshot().title, "old");
    EXPECT_TRUE(main.set_title("new"));
    EXPECT_TRUE(settings.hide());
  }
  {
    ScopedWindowOperationFailure failing(*app, WindowOperation::kApplyBackdrop, "main",
                                         "no backdrop");
    EXPECT_FALSE(main.apply_backdrop({1, 2, 3, 4}));
    // The backdrop must stay unset: a failing operation reports its error before it changes the
    // state.
    EXPECT_FALSE(main.snapshot().backdrop);
  }
  EXPECT_TRUE(settings.set_title("new"));
  // "main" got this title inside the first block, while "settings" got it only after the failure
  // was lifted.
  EXPECT_EQ(main.snapshot().title, "new");
  EXPECT_EQ(settings.snapshot().title, "new");
}

TEST(ShellWindowTest, StateChangesRaiseFocusResizeMoveAndDragDropEventsOnTheMainThread) {
  TempXdg xdg;
  Builder b;
  auto app = build(b);
  RunningApp running(app);
  std::vector<std::string> seen;
  auto a = *app->create_window({.label = "main", .min_inner_size = Size{400, 300}});
  // Created without focus, so "main" keeps it until `set_focus` below. The listeners are added
  // after both creations, and the first events expected are the ones that call causes.
  auto p = *app->create_window({.label = "popover", .focused = false});
  auto record = [&](std::string who) {
    // A raw pointer: a listener owning the app would keep it alive through its own window.
    return [&seen, who, a = app.get()](const WindowEvent& e) {
      EXPECT_TRUE(a->is_main_thread());
      switch (e.kind) {
        case WindowEventKind::kFocused:
          seen.push_back(who + (e.focused ? ":focus" : ":blur"));
          break;
        case WindowEventKind::kResized:
          seen.push_back(who + ":resized:" + std::to_string(int(e.size.width)) + "x" +
                         std::to_string(int(e.size.height)));
          break;
        case WindowEventKind::kMoved:
          seen.push_back(who + ":moved");
          break;
        case WindowEventKind::kDragDrop:
          seen.push_back(who + ":drop:" + e.paths.at(0));
          break;
        default:
          break;
      }
    };
  };
  a.on_window_event(record("main"));
  p.on_window_event(record("popover"));
  // One call raises two events, the blur of the window losing focus before the focus of the one
  // gaining it.
  ASSERT_TRUE(p.set_focus());
  // Each dimension is clamped on its own: width 100 rises to the minimum of 400, while height 900
  // is above 300 and stays, giving 400x900.
  ASSERT_TRUE(a.set_size({100, 900}));  // clamped by the minimum size
  ASSERT_TRUE(a.set_position({10, 20}));
  ASSERT_TRUE(a.set_position({10, 20}));  // unchanged: no event
  ASSERT_TRUE(p.simulate_drag_drop(DragDropKind::kDrop, {"/tmp/a.mp4"}));
  // Raises no window event, so it is absent from the sequence below and shows only in the
  // snapshot's count and last kind.
  ASSERT_TRUE(a.request_user_attention(UserAttention::kInformational));
  running.drain();
  EXPECT_THAT(seen, ElementsAre("main:blur", "popover:focus", "main:resized:400x900", "main:moved",
                                "popover:drop:/tmp/a.mp4"));
  EXPECT_EQ(a.snapshot().attention_requests, 1);
  EXPECT_EQ(a.snapshot().last_attention, UserAttention::kInformational);
}

TEST(ShellWindowTest, NavigationReportsStartedThenFinishedToThePageLoadHook) {
  TempXdg xdg;
  std::vector<std::string> loads;
  Builder b;
  // The hook is set on the builder, before any window exists, so it also sees the load made by the
  // creation itself. One creation and one navigation therefore give four entries.
  b.on_page_load([&](App&, Window& w, const PageLoadEvent& e) {
    loads.push_back(w.label() + (e.kind == PageLoadKind::kStarted ? ":started:" : ":finished:") +
                    e.url);
  });
  auto app = build(b);
  RunningApp running(app);
  auto w = *app->create_window({.label = "main", .url = "index.html"});
  ASSERT_TRUE(w.navigate("compat.html"));
  running.drain();
  EXPECT_THAT(loads, ElementsAre("main:started:index.html", "main:finished:index.html",
                                 "main:started:compat.html", "main:finished:compat.html"));
}

TEST(ShellEventsTest, NamesAreCheckedAndEveryEmissionIsLoggedAndHeard) {
  TempXdg xdg;
  Builder b;
  auto app = build(b);
  for (std::string_view good : {"media-presets-reusable-changed", "a/b:c_d", "X9"})
    EXPECT_TRUE(is_valid_event_name(good)) << good;
  // One bad name for each rule: empty, a space, a dot, a semicolon and letters outside ASCII.
  for (std::string_view bad : {"", "has space", "dot.name", "semi;colon", "ünï"})
    EXPECT_FALSE(app->emit(bad, nullptr)) << bad;

  std::vector<std::string> heard;
  app->listen("l10n-state-changed", [&](const Json& p) { heard.push_back("any:" + p.dump()); });
  // The id is kept for `unlisten`, and the last argument narrows the listener to events that reach
  // "main".
  const auto main_only = app->listen(
      "l10n-state-changed", [&](const Json& p) { heard.push_back("main:" + p.dump()); }, "main");
  EXPECT_EQ(app->listener_count("l10n-state-changed"), 2u);
  EXPECT_EQ(app->listener_count("jobs-changed"), 0u);
  ASSERT_TRUE(app->emit("l10n-state-changed", 1));
  ASSERT_TRUE(app->emit_to("settings", "l10n-state-changed", 2));
  ASSERT_TRUE(app->emit_to("main", "l10n-state-changed", 3));
  // The listener without a label hears all three events, targeted ones included. The one for
  // "main" hears the broadcast and its own event but not the one sent to "settings". No loop or
  // drain is needed, as listeners run on the emitting thread.
  EXPECT_THAT(heard, ElementsAre("any:1", "main:1", "any:2", "any:3", "main:3"));
  app->unlisten(main_only);
  EXPECT_EQ(app->listener_count("l10n-state-changed"), 1u);
  const auto log = app->emitted();
  // Three entries, so the names refused at the top of the test left nothing in the log.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].target, std::nullopt);
  EXPECT_EQ(log[1].target, "settings");
  EXPECT_EQ(log[2].payload, 3);
}

TEST(ShellEventsTest, AnInjectedFailureFailsEveryEmitUnheardAndUnloggedUntilLifted) {
  TempXdg xdg;
  Builder b;
  auto app = build(b);
  std::vector<Json> heard;
  app->listen("jobs-changed", [&](const Json& p) { heard.push_back(p); });
  {
    ScopedEmitFailure failing(*app, "emit refused");
    // Both emits run while the list is being built, before the loop body checks the first result,
    // and a targeted emit must fail just as a broadcast does.
    for (auto r : {app->emit("jobs-changed", 1), app->emit_to("main", "jobs-changed", 2)}) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().chain(), std::vector<std::string>{"emit refused"});
    }
    EXPECT_TRUE(app->emitted().empty());
    EXPECT_TRUE(heard.empty());
  }
  // The failure went with its scope, and the two failed events are not delivered late: only 3 is
  // heard and logged.
  ASSERT_TRUE(app->emit("jobs-changed", 3));
  EXPECT_THAT(heard, ElementsAre(3));
  ASSERT_EQ(app->emitted().size(), 1u);
}

TEST(ShellEventsTest, AFailureForOneEventLeavesTheOthersAlone) {
  TempXdg xdg;
  Builder b;
  auto app = build(b);
  // The third argument limits the failure to one event name. It stays in force to the end of the
  // test, so the second emit succeeds beside it.
  ScopedEmitFailure failing(*app, "emit refused", "jobs-changed");
  EXPECT_FALSE(app->emit("jobs-changed", 1));
  EXPECT_TRUE(app->emit("l10n-state-changed", 2));
  const auto log = app->emitted();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].event, "l10n-state-changed");
}

TEST(ShellEventsTest, TheLogKeepsOnlyTheNewestEvents) {
  TempXdg xdg;
  Builder b;
  auto app = build(b);
  // The payloads count up from 0, three more than the log holds. Payloads 0, 1 and 2 are dropped,
  // so the front is 3 and the back is the limit plus 2.
  for (std::size_t i = 0; i < App::kEmittedLogEvents + 3; ++i)
    ASSERT_TRUE(app->emit("jobs-changed", i));
  auto log = app->emitted();
  ASSERT_EQ(log.size(), App::kEmittedLogEvents);
  EXPECT_EQ(log.front().payload, 3);
  EXPECT_EQ(log.back().payload, App::kEmittedLogEvents + 2);

  // Large string payloads are dropped by their size, the newest always kept.
  app->clear_emitted();
  // Each payload is over half the byte limit, so two never fit together and each new one pushes
  // out the one before. The leading digit tells them apart: the survivor starts with '2'.
  const std::string big(App::kEmittedLogPayloadBytes / 2 + 1, 'x');
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(app->emit("media-handler-files", std::to_string(i) + big));
  log = app->emitted();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].payload.get<std::string>().front(), '2');
}

TEST(ShellEventsTest, WithoutTheLogEveryEventIsStillHeardAndNoneIsKept) {
  TempXdg xdg;
  Builder b;
  auto app = build(b);
  std::vector<Json> heard;
  app->listen("media-handler-files", [&](const Json& p) { heard.push_back(p); });
  ASSERT_TRUE(app->emit("media-handler-files", "kept"));
  // Turning the log off also discards what it already held, so the entry for "kept" is gone at
  // once.
  app->keep_emitted_events(false);
  EXPECT_TRUE(app->emitted().empty());
  ASSERT_TRUE(app->emit("media-handler-files", "one"));
  ASSERT_TRUE(app->emit_to("main", "media-handler-files", "two"));
  EXPECT_THAT(heard, ElementsAre("kept", "one", "two"));
  EXPECT_TRUE(app->emitted().empty());
  // Turning it on again brings nothing back: the events sent meanwhile were heard but are not in
  // the log.
  app->keep_emitted_events(true);
  ASSERT_TRUE(app->emit("media-handler-files", "three"));
  const auto log = app->emitted();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].payload, "three");
}

TEST(ShellIpcTest, InvokeReachesTheHandlerWithItsWindowExceptPluginNamesAndUnhandledOnes) {
  TempXdg xdg;
  std::vector<std::string> reached;
  Builder b;
  // Returning true means the handler has taken the call and the reply may come later through the
  // responder; false makes the shell answer "not found".
  b.invoke_handler([&](InvokeRequest r) {
    reached.push_back(r.command + "@" + r.window.label());
    // The detached thread copies the request, because the handler returns, and its parameter dies,
    // before the reply need have been sent.
    if (r.command == "feature_about_get_config") {
      // Replies from another thread, as a command body on the run time would.
      std::thread([r] { r.responder.reply(Json{{"echo", r.args}}); }).detach();
      return true;
    }
    // An exception from the handler must become an error reply that names the command, not end the
    // loop.
    if (r.command == "explodes") throw std::runtime_error("boom");
    return false;
  });
  auto app = build(b);
  RunningApp running(app);
  ASSERT_TRUE(app->create_window({.label = "main"}));

  // `get` blocks until the reply arrives, so the calls are served one after another and `reached`
  // has a fixed order.
  auto ok = app->invoke("main", "feature_about_get_config", Json{{"x", 1}}).get();
  ASSERT_TRUE(ok) << ok.error().full_text();
  EXPECT_EQ((*ok)["echo"]["x"], 1);
  auto missing = app->invoke("main", "no_such_command", Json::object()).get();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Command no_such_command not found");
  auto plugin = app->invoke("main", "plugin:os|platform", Json::object()).get();
  EXPECT_FALSE(plugin);  // no os plug-in in this app, and the handler never sees it
  auto thrown = app->invoke("main", "explodes", Json::object()).get();
  ASSERT_FALSE(thrown);
  EXPECT_THAT(thrown.error().message(), HasSubstr("explodes"));
  // No window has this label, so the call fails before the handler: `reached` lists no "nowhere"
  // entry.
  EXPECT_FALSE(app->invoke("nowhere", "feature_about_get_config", Json::object()).get());
  EXPECT_THAT(reached, ElementsAre("feature_about_get_config@main", "no_such_command@main",
                                   "explodes@main"));
}

// A value nested 100,000 levels deep would take any recursive copy or walk past the end of the
// stack: it is refused before the handler sees it, and the next call is served as before.
TEST(ShellIpcTest, ArgumentsNestedTooDeepAreRefusedBeforeAnythingWalksThem) {
  TempXdg xdg;
  std::vector<std::string> reached;
  Builder b;
  b.invoke_handler([&](InvokeRequest r) {
    reached.push_back(r.command);
    r.responder.reply(Json("ok"));
    return true;
  });
  auto app = build(b);
  RunningApp running(app);
  ASSERT_TRUE(app->create_window({.label = "main"}));

  constexpr int kLevels = 100'000;
  std::string objects;
  for (int i = 0; i < kLevels; ++i)
    objects += R"({"a":)";
  objects += "1" + std::string(kLevels, '}');
  const std::string arrays = std::string(kLevels, '[') + std::string(kLevels, ']');
  // 127 levels inside the argument object still pass; 128 do not.
  const std::string deepest = std::string(126, '[') + std::string(126, ']');
  // The argument object adds one level to these 127, making 128, the first depth refused. With 126
  // arrays the total is 127, the last depth allowed.
  const std::string too_deep = std::string(127, '[') + std::string(127, ']');
  struct Case {
    const std::string* value;
    bool refused;
  };
  for (const Case& c :
       {Case{&objects, true}, Case{&arrays, true}, Case{&deepest, false}, Case{&too_deep, true}}) {
    Json args = Json::object();
    args["value"] = Json::parse(*c.value);  // the parser and the destructor do not recurse
    // The arguments are moved in, so the test itself makes no deep copy of them.
    auto r = app->invoke("main", "deep", std::move(args)).get();
    if (c.refused) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "recursion limit exceeded");
    } else {
      EXPECT_TRUE(r);
    }
  }
  auto after = app->invoke("main", "after", Json::object()).get();
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, Json("ok"));
  // Four "deep" calls were made but only one is listed, so the three refused ones never reached
  // the handler.
  EXPECT_THAT(reached, ElementsAre("deep", "after"));
}

TEST(ShellAssetsTest, ServesPagesWithTheirScriptHashesInThePolicy) {
  TempXdg xdg;
  Builder b;
  auto app = build(b);
  auto root = app->serve_asset("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->path, "/index.html");
  EXPECT_EQ(root->mime_type, "text/html");
  ASSERT_TRUE(root->content_security_policy);
  const auto& table = assets::embedded_asset_table();
  // Builds the directive in the table's order, one space before each hash. The ";" added in the
  // check ends the directive, so an extra source after the last hash would fail the match.
  std::string expected = "script-src 'self'";
  for (const auto& h : table.script_hashes)
    expected += " " + std::string(h.hash);
  EXPECT_THAT(*root->content_security_policy, HasSubstr(expected + ";"));
  // The query is cut off and ".html" is added to a page name without an extension, so
  // "/compat?x=1" finds "/compat.html".
  auto compat = app->serve_asset("/compat?x=1");
  ASSERT_TRUE(compat);
  EXPECT_EQ(compat->path, "/compat.html");
  auto script = app->serve_asset("/assets/main.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->mime_type, "text/javascript");
  // The policy comes with HTML pages, so a script is served without one.
  EXPECT_FALSE(script->content_security_policy);
  // An unknown path is an error; it does not fall back to the index page.
  EXPECT_FALSE(app->serve_asset("/missing.js"));
}

}  // namespace
}  // namespace tw::platform::shell
