// Throughput of the process runner against a bare read loop on the same tool output.
#include "lib/runtime/block_on.h"
#include "service/osexec/child_process.h"
#include "service/osexec/runner.h"
#include "support/test_paths.h"

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstring>

namespace tw::service::osexec {
namespace {

namespace asio = boost::asio;
const std::string kTool = tw::testing::test_tool_path();
constexpr long kBytes = 100'000'000;

void BM_BareReadLoop(benchmark::State& state) {
  for (auto _ : state) {
    auto child = spawn_child(kTool, {"mixed:" + std::to_string(kBytes)});
    char buf[8192];
    std::size_t total = 0;
    for (ssize_t n; (n = ::read(child->stdout_fd, buf, sizeof buf)) > 0;)
      total += n;
    ::close(child->stdout_fd);
    ::close(child->stderr_fd);
    reap(*child);
    state.SetBytesProcessed(state.bytes_processed() + static_cast<std::int64_t>(total));
  }
}
BENCHMARK(BM_BareReadLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// How a consumer of items takes them: everything held at once, as the program's readers do, or
// one awaited item at a time.
enum class Take { kAll, kOne };

std::int64_t run_through_runner(asio::thread_pool& pool, std::vector<std::string> args,
                                std::int64_t& lines, Take take = Take::kAll) {
  auto started = executor_start_command(pool.get_executor(), kTool, std::move(args));
  std::int64_t bytes = 0;
  auto count = [&](const ExecutorOutput& item) {
    if (auto* o = std::get_if<ExecutorStdout>(&item)) {
      bytes += static_cast<std::int64_t>(o->line.size()) + 1;
      ++lines;
    }
  };
  auto drain = [&]() -> asio::awaitable<void> {
    if (take == Take::kOne) {
      while (auto item = co_await started->output.async_receive())
        count(*item);
      co_return;
    }
    std::vector<ExecutorOutput> items;
    while (co_await started->output.async_receive_all(items)) {
      for (const auto& item : items)
        count(item);
    }
  };
  tw::runtime::block_on(pool.get_executor(), drain());
  return bytes;
}

void BM_RunnerMixedBreaks(benchmark::State& state) {
  asio::thread_pool pool(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::int64_t lines = 0;
    const auto bytes = run_through_runner(pool, {"mixed:" + std::to_string(kBytes)}, lines);
    state.SetBytesProcessed(state.bytes_processed() + bytes);
  }
}
BENCHMARK(BM_RunnerMixedBreaks)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

std::int64_t run_through_batched_runner(asio::thread_pool& pool, std::vector<std::string> args,
                                        std::int64_t& lines) {
  auto started = executor_start_command_batched(pool.get_executor(), kTool, std::move(args));
  auto drain = [&]() -> asio::awaitable<std::int64_t> {
    std::int64_t bytes = 0;
    while (auto item = co_await started->output.async_receive()) {
      if (auto* batch = std::get_if<ExecutorLines>(&*item); batch && batch->is_stdout) {
        for (std::string_view line : batch->lines)
          bytes += static_cast<std::int64_t>(line.size()) + 1;
        lines += static_cast<std::int64_t>(batch->lines.size());
      }
    }
    co_return bytes;
  };
  return tw::runtime::block_on(pool.get_executor(), drain());
}

// The plain read loop that also cuts the lines and gives each its own string, as a consumer of
// items holds them: what owning the lines costs without the runner.
void read_owned_lines(const std::vector<std::string>& args, std::int64_t& lines) {
  auto child = spawn_child(kTool, args);
  std::vector<char> buf(64 * 1024);
  std::vector<std::string> owned;
  std::size_t kept = 0;
  for (ssize_t n; (n = ::read(child->stdout_fd, buf.data() + kept, buf.size() - kept)) > 0;) {
    const char* p = buf.data();
    const char* end = p + kept + n;
    for (const char* brk; (brk = static_cast<const char*>(std::memchr(p, '\n', end - p)));
         p = brk + 1) {
      owned.emplace_back(p, brk);
    }
    lines += static_cast<std::int64_t>(owned.size());
    benchmark::DoNotOptimize(owned.data());
    owned.clear();
    kept = static_cast<std::size_t>(end - p);
    std::memmove(buf.data(), p, kept);
  }
  if (kept > 0) benchmark::DoNotOptimize(owned.emplace_back(buf.data(), kept));
  lines += static_cast<std::int64_t>(owned.size());
  ::close(child->stdout_fd);
  ::close(child->stderr_fd);
  reap(*child);
}

// 100 MB of 60-byte lines, each iteration through a plain read loop, through that loop owning
// each line, then through the runner to a consumer of items taking all it holds at once (the
// program's readers), to one awaiting each item, and to one of batches of views, one after the
// other over the same kind of pipe from the same tool. The "_over_plain" counters are the ratios
// of the times.
void BM_RunnerAgainstPlainReadLoop(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  asio::thread_pool pool(static_cast<std::size_t>(state.range(0)));
  const std::vector<std::string> args = {"fixed:" + std::to_string(kBytes) + ":60"};
  Clock::duration plain{}, owned{}, items{}, one_by_one{}, views{};
  std::int64_t owned_lines = 0, item_lines = 0, one_by_one_lines = 0, view_lines = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto child = spawn_child(kTool, args);
    std::vector<char> buf(64 * 1024);
    for (ssize_t n; (n = ::read(child->stdout_fd, buf.data(), buf.size())) > 0;) {
      benchmark::DoNotOptimize(buf.data());
    }
    ::close(child->stdout_fd);
    ::close(child->stderr_fd);
    reap(*child);
    const auto t1 = Clock::now();
    read_owned_lines(args, owned_lines);
    const auto t2 = Clock::now();
    run_through_runner(pool, args, item_lines);
    const auto t3 = Clock::now();
    run_through_runner(pool, args, one_by_one_lines, Take::kOne);
    const auto t4 = Clock::now();
    run_through_batched_runner(pool, args, view_lines);
    const auto t5 = Clock::now();
    plain += t1 - t0;
    owned += t2 - t1;
    items += t3 - t2;
    one_by_one += t4 - t3;
    views += t5 - t4;
  }
  const auto per_run_ms = [&](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() /
           static_cast<double>(state.iterations());
  };
  state.counters["plain_ms"] = per_run_ms(plain);
  state.counters["items_ms"] = per_run_ms(items);
  state.counters["views_ms"] = per_run_ms(views);
  state.counters["owned_over_plain"] =
      std::chrono::duration<double>(owned) / std::chrono::duration<double>(plain);
  state.counters["items_over_plain"] =
      std::chrono::duration<double>(items) / std::chrono::duration<double>(plain);
  state.counters["one_by_one_over_plain"] =
      std::chrono::duration<double>(one_by_one) / std::chrono::duration<double>(plain);
  state.counters["views_over_plain"] =
      std::chrono::duration<double>(views) / std::chrono::duration<double>(plain);
  if (item_lines != view_lines || owned_lines != item_lines || one_by_one_lines != item_lines) {
    state.SkipWithError("the consumers saw different lines");
  }
}
BENCHMARK(BM_RunnerAgainstPlainReadLoop)
    ->Arg(1)
    ->Arg(4)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// From the start to the first line of a tool that prints one line and then works on: the line
// must not wait for the tool's next output. Each iteration first starts the same tool and reads
// its first line with a plain blocking read, as the baseline of the machine's start-up time.
void BM_RunnerFirstLineLatency(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  asio::thread_pool pool(4);
  const std::vector<std::string> args = {"-c", "echo x; sleep 2"};
  Clock::duration plain{}, runner{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto child = spawn_child("/bin/sh", args);
    char c = 0;
    while (::read(child->stdout_fd, &c, 1) == 1 && c != '\n') {
    }
    plain += Clock::now() - t0;
    (void)kill_group(*child);
    ::close(child->stdout_fd);
    ::close(child->stderr_fd);
    reap(*child);

    t0 = Clock::now();
    auto started = executor_start_command(pool.get_executor(), "/bin/sh", args);
    auto first = tw::runtime::block_on(pool.get_executor(), started->output.async_receive());
    const auto took = Clock::now() - t0;
    runner += took;
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    if (!first || !std::holds_alternative<ExecutorStdout>(*first)) {
      state.SkipWithError("no first line");
      break;
    }
    tw::runtime::block_on(pool.get_executor(), process_send_kill(started->kill));
    while (tw::runtime::block_on(pool.get_executor(), started->output.async_receive())) {
    }
  }
  const auto per_run_ms = [&](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() /
           static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  };
  state.counters["first_line_ms"] = per_run_ms(runner);
  state.counters["plain_first_line_ms"] = per_run_ms(plain);
}
BENCHMARK(BM_RunnerFirstLineLatency)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RunnerShortLines(benchmark::State& state) {
  asio::thread_pool pool(static_cast<std::size_t>(state.range(0)));
  std::int64_t lines = 0;
  for (auto _ : state)
    run_through_runner(pool, {"lines:" + std::to_string(state.range(1)) + ":l"}, lines);
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RunnerShortLines)
    ->Args({1, 0})
    ->Args({1, 10000})
    ->Args({1, 100000})
    ->Args({4, 10000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tw::service::osexec

BENCHMARK_MAIN();
