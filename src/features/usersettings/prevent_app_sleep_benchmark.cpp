// What following the combined state costs while the system is kept awake: 10,000
// "media-handler-combined-state-all" events through the observer's listener and consumer with
// the switch on and the request held (each event read, its switch re-read and applied), against
// 10,000 reads of the switch alone from the same store, in the same run. The request is held by
// the systemd form over a stand-in systemd-inhibit that counts its starts: "starts_after_first_set"
// must stay 0, since a held request is never made again.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <fstream>

#include "features/usersettings/prevent_app_sleep.h"
#include "features/usersettings/test_support.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"
#include "platform/power/systemd_inhibit.h"
#include "platform/shell/shell_testing.h"

namespace {

namespace fs = std::filesystem;
namespace us = tw::features::usersettings;
namespace keep_awake = tw::features::usersettings::prevent_app_sleep;
namespace shell = tw::platform::shell;
namespace common = tw::features::common;

constexpr int kEvents = 10'000;

struct Bench {
  Bench() {
    shell::set_async_runtime(rt);
    app = *shell::Builder().build(shell::testing::test_context());
    f.put(us::kPreventAppSleepEnabledKey, "true");
    fs::create_directories(dir);
    {
      std::ofstream out(stand_in());
      out << "#!/bin/sh\necho $$ >> '" << (dir / "starts").string() << "'\nshift 4\nexec \"$@\"\n";
    }
    fs::permissions(stand_in(), fs::perms::owner_all);
    runtime.emplace(app, f.store,
                    std::make_shared<tw::platform::power::SystemdInhibitPowerRequests>(
                        tw::platform::power::SystemdInhibitOptions{.program = stand_in()}));
    if (!keep_awake::prevent_app_sleep_apply(*runtime, true,
                                             keep_awake::ProcessingActivity::Processing))
      std::abort();
    payload = nlohmann::json(tw::wire::write_json(common::MediaFilesProcessingStatus(
        common::processing_status::Processing{.percentage = 42, .files_count_total = 3})));
  }
  std::string stand_in() const { return (dir / "systemd-inhibit").string(); }
  int starts() const {
    std::ifstream in(dir / "starts");
    int n = 0;
    for (std::string line; std::getline(in, line);)
      ++n;
    return n;
  }

  us::testing::SettingsFixture f;
  tw::runtime::Runtime rt;
  std::shared_ptr<shell::App> app;
  fs::path dir = f.xdg.data() / "stand-in";
  std::optional<keep_awake::PreventAppSleepRuntime> runtime;
  nlohmann::json payload;
};

Bench& bench() {
  static Bench b;
  return b;
}

boost::asio::awaitable<int> read_switch(us::storage::Storage store) {
  int on = 0;
  for (int i = 0; i < kEvents; ++i)
    on += co_await us::storage::usersettings_get_prevent_app_sleep_enabled(store);
  co_return on;
}

void BM_SwitchReads(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state)
    benchmark::DoNotOptimize(tw::runtime::block_on(b.rt.executor(), read_switch(b.f.store)));
  state.SetItemsProcessed(state.iterations() * kEvents);
}

// The observer's own pieces, wired as `prevent_app_sleep_observe_combined_state` wires them, but
// with a listener the case removes at the end, so that the consumer ends once it has applied
// every event.
void BM_CombinedStateEventsWhileHeld(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state) {
    auto [tx, rx] = tw::make_unbounded_channel<common::MediaFilesProcessingStatus>();
    const auto id = b.app->listen(common::kCombinedAllEvent,
                                  [tx = std::move(tx)](const nlohmann::json& p) mutable {
                                    keep_awake::prevent_app_sleep_on_combined_state(p, tx);
                                  });
    auto consumer = boost::asio::co_spawn(b.rt.executor(),
                                          keep_awake::prevent_app_sleep_update_from_status(
                                              *b.runtime, std::move(rx), b.rt.blocking_executor()),
                                          boost::asio::use_future);
    for (int i = 0; i < kEvents; ++i)
      (void)b.app->emit(common::kCombinedAllEvent, b.payload);
    b.app->unlisten(id);
    consumer.get();
  }
  if (!b.runtime->holds_request()) state.SkipWithError("the request was released");
  state.counters["starts_after_first_set"] = b.starts() - 1;
  state.SetItemsProcessed(state.iterations() * kEvents);
}

BENCHMARK(BM_SwitchReads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CombinedStateEventsWhileHeld)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
