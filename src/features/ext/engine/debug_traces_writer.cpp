#include "features/ext/engine/debug_traces_writer.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "features/analytics/report.h"
#include "lib/runtime/spawn_reported.h"

namespace tw::features::ext::engine {

struct TraceWriter::Shared {
  std::function<Result<std::shared_ptr<service::sql::Pool>>()> get_pool;
  std::weak_ptr<platform::shell::App> app;
  TraceWriterOptions options;
  // Traces in the queue, not yet taken by the task.
  std::atomic<std::size_t> queued{0};
};

namespace {

using Entry = TraceWriter::Entry;

// The jobs of a batch in the order they first appear in it.
std::vector<std::string> jobs_of(const std::vector<DebugTrace>& batch) {
  std::vector<std::string> jobs;
  for (const auto& trace : batch) {
    if (std::find(jobs.begin(), jobs.end(), trace.job_id) == jobs.end()) {
      jobs.push_back(trace.job_id);
    }
  }
  return jobs;
}

boost::asio::awaitable<void> write(const TraceWriter::Shared& shared,
                                   const std::vector<DebugTrace>& batch) {
  const TraceDatabase database{.get_pool = shared.get_pool, .app = shared.app.lock()};
  auto written = co_await debug_traces_write(database, batch);
  if (shared.options.on_batch) shared.options.on_batch(batch.size(), written.has_value());
  if (!written) {
    analytics::report_non_fatal_error("ext-engine-upsert-traces-error-upsert", written.error());
    co_return;
  }
  for (const auto& job_id : jobs_of(batch)) {
    debug_traces_notify(database, job_id);
  }
}

boost::asio::awaitable<void> run(std::shared_ptr<TraceWriter::Shared> shared,
                                 Receiver<Entry> queue) {
  const std::size_t max_batch = std::max<std::size_t>(shared->options.max_batch, 1);
  for (;;) {
    std::optional<Entry> first = co_await queue.async_receive();
    if (!first) co_return;
    std::vector<DebugTrace> batch;
    std::vector<Sender<char>> marks;
    auto take = [&](Entry entry) {
      shared->queued -= entry.traces.size();
      std::move(entry.traces.begin(), entry.traces.end(), std::back_inserter(batch));
      if (entry.done) marks.push_back(std::move(entry.done));
    };
    take(std::move(*first));
    while (batch.size() < max_batch) {
      auto next = queue.try_receive();
      if (next.status != ReceiveStatus::kValue) break;
      take(std::move(*next.value));
    }
    // One hand-over larger than a batch is written in several.
    for (std::size_t at = 0; at < batch.size(); at += max_batch) {
      const auto end =
          batch.begin() + static_cast<std::ptrdiff_t>(std::min(batch.size(), at + max_batch));
      const std::vector<DebugTrace> part(std::make_move_iterator(batch.begin() + at),
                                         std::make_move_iterator(end));
      co_await write(*shared, part);
    }
    for (auto& mark : marks) {
      (void)mark.try_send('x');
    }
  }
}

}  // namespace

std::shared_ptr<TraceWriter> TraceWriter::start(
    std::function<Result<std::shared_ptr<service::sql::Pool>>()> get_pool,
    std::weak_ptr<platform::shell::App> app, boost::asio::any_io_executor executor,
    TraceWriterOptions options) {
  auto shared = std::make_shared<Shared>();
  shared->get_pool = std::move(get_pool);
  shared->app = std::move(app);
  shared->options = std::move(options);
  auto [sender, receiver] = make_unbounded_channel<Entry>();
  runtime::spawn_reported(executor, run(shared, std::move(receiver)),
                          "ext-engine-trace-writer-task-failed");
  return std::shared_ptr<TraceWriter>(new TraceWriter(std::move(shared), std::move(sender)));
}

TraceWriter::TraceWriter(std::shared_ptr<Shared> shared, Sender<Entry> sender)
    : shared_(std::move(shared)), sender_(std::move(sender)) {}

TraceWriter::~TraceWriter() = default;

boost::asio::awaitable<void> TraceWriter::hand_over(std::vector<DebugTrace> traces) {
  if (traces.empty()) co_return;
  // Back-pressure without a second queue: the writer empties a full queue within a few
  // batches, so a short sleep is cheaper than waking every waiting caller on each take.
  if (shared_->queued.load() >= shared_->options.max_queued) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    while (shared_->queued.load() >= shared_->options.max_queued) {
      timer.expires_after(std::chrono::milliseconds(1));
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
  }
  shared_->queued += traces.size();
  Entry entry{std::move(traces), {}};
  // A closed queue (the writer is going away) drops the traces, as a failed write would.
  (void)sender_.try_send(std::move(entry));
}

boost::asio::awaitable<void> TraceWriter::flush() {
  auto [done, answered] = make_channel<char>(1);
  Entry mark{{}, std::move(done)};
  if (sender_.try_send(std::move(mark)) != SendStatus::kOk) co_return;
  // Nothing but the mark's answer, or the writer's end, wakes this.
  (void)co_await answered.async_receive();
}

bool TraceWriter::drain_for(std::chrono::milliseconds timeout) {
  auto [done, answered] = make_channel<char>(1);
  Entry mark{{}, std::move(done)};
  if (sender_.try_send(std::move(mark)) != SendStatus::kOk) return true;
  return answered.receive_for(timeout).status == ReceiveStatus::kValue;
}

}  // namespace tw::features::ext::engine
