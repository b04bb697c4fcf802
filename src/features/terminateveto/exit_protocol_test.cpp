/*
 * Checks the run-event callback against a table of requests, counting the refusals, the analytics
 * events and the stamps that reach the channel. A second test follows an application without a
 * veto from two refused requests to its end by the termination signal. Each table row builds its
 * own application and channel, while the test support behind the handlers is shared by all rows.
 */
#include "features/terminateveto/exit_protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/analytics/media_events.h"
#include "features/dockicon/runtime_state.h"
#include "features/terminateveto/veto_test_support.h"
#include "lib/runtime/block_on.h"

namespace tw::features::terminateveto {
namespace {

namespace shell = platform::shell;
using analytics::ScopedRecordingEvents;

boost::asio::awaitable<void> nothing() {
  co_return;
}

// 2147483646 passes whether the taskbar button is shown or hidden, while its neighbour 2147483647
// is refused, so the match is exact. With the button hidden, a missing code sends nothing, but 0,
// 1 and -1 each send one request: only the absence of a code marks the shell's own request.
TEST(ExitProtocolTest, OnlyTheQuitCodePassesAndRefusalsGoToTheVetoUnlessTheShellAsksInTheTray) {
  struct Row {
    const char* name;
    shell::RunEventKind kind;
    std::optional<int> code;
    bool taskbar_hidden;
    bool veto_registered;
    bool prevented;
    std::size_t app_close;
    int veto_requests;
  };
  constexpr auto kRequested = shell::RunEventKind::kExitRequested;
  const Row rows[] = {
      {"own quit, taskbar shown", kRequested, 2147483646, false, true, false, 1, 0},
      {"own quit, taskbar hidden", kRequested, 2147483646, true, true, false, 1, 0},
      {"tray quit", kRequested, 0, false, true, true, 0, 1},
      {"last window, in the tray", kRequested, std::nullopt, true, true, true, 0, 0},
      {"last window, taskbar shown", kRequested, std::nullopt, false, true, true, 0, 1},
      {"0 in the tray", kRequested, 0, true, true, true, 0, 1},
      {"1 in the tray", kRequested, 1, true, true, true, 0, 1},
      {"-1 in the tray", kRequested, -1, true, true, true, 0, 1},
      {"2147483647 in the tray", kRequested, 2147483647, true, true, true, 0, 1},
      {"no veto", kRequested, 0, false, false, true, 0, 0},
      {"ready", shell::RunEventKind::kReady, std::nullopt, false, true, false, 0, 0},
      {"exit", shell::RunEventKind::kExit, 0, false, true, false, 0, 0},
  };
  testing::VetoApp veto;
  for (const auto& row : rows) {
    auto app = *shell::Builder().build(shell::testing::test_context());
    auto [tx, rx] = make_channel<ExitRequest>(kExitRequestCapacity);
    if (row.veto_registered) {
      veto.requests_tx = std::move(tx);
      app->manage(std::make_shared<Handler>(veto.handler()));
    }
    // In the row without a veto this drops the only sending end unused, so nothing can arrive at
    // `rx`.
    tx = {};
    veto.requests_tx = {};
    auto taskbar = std::make_shared<dockicon::RuntimeState>();
    taskbar->set_hidden(row.taskbar_hidden);
    app->manage(taskbar);

    ScopedRecordingEvents events;
    shell::RunEvent event{row.kind, row.code};
    handle_exit_requested(*app, event);
    // The request task was spawned before this no-op on the run time's one worker.
    runtime::block_on(veto.runtime().executor(), nothing());
    int requests = 0;
    // A row sends at most one stamp, which fits the channel's capacity of 1, so the stamps can be
    // counted without a loop running.
    while (rx.try_receive().status == ReceiveStatus::kValue)
      ++requests;
    EXPECT_EQ(event.exit_prevented(), row.prevented) << row.name;
    EXPECT_EQ(events.events().size(), row.app_close) << row.name;
    for (const auto& e : events.events())
      EXPECT_TRUE(std::holds_alternative<analytics::AppClose>(e)) << row.name;
    EXPECT_EQ(requests, row.veto_requests) << row.name;
  }
}

TEST(ExitProtocolTest, WithoutAVetoARefusedRequestIsForgottenAndTheProgramRunsOn) {
  testing::VetoApp veto;
  // Let go first, because this test runs the same application with a callback of its own.
  veto.running.reset();
  std::vector<std::optional<int>> passed;
  shell::RunningApp running(veto.app, [&](shell::App& app, shell::RunEvent& e) {
    handle_exit_requested(app, e);
    if (e.kind == shell::RunEventKind::kExitRequested && !e.exit_prevented())
      passed.push_back(e.code);
  });
  veto.app->request_exit(3);
  veto.app->request_exit(0);
  running.drain();
  EXPECT_FALSE(running.finished());
  // Checked before the signal, whose clean-up makes a request that does pass.
  EXPECT_TRUE(passed.empty());
  // SIGTERM still ends it, through the program's own quit.
  running.on_main([&] { terminate_veto_on_terminate_signal(*veto.app); });
  EXPECT_EQ(std::get<int>(running.wait()), 2147483646);
}

}  // namespace
}  // namespace tw::features::terminateveto
