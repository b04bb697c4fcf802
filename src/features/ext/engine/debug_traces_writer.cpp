#include "features/ext/engine/debug_traces_writer.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include "features/analytics/report.h"
#include "lib/runtime/spawn_reported.h"

namespace tw::features::ext::engine {

struct TraceWriter::Shared {
  std::function<Result<std::shared_ptr<service::sql::Pool>>()> get_pool;
  std::weak_ptr<platform::shell::App> app;
  TraceWriterOptions options;

  std::mutex room_mutex;
  // Traces in the queue, not yet taken by the task.
  std::size_t queued = 0;
  // Callers waiting for room, each told once the queue has dropped below its limit.
  std::vector<Sender<char>> waiting_for_room;
  // The task has ended: nobody will make room again.
  bool ended = false;

  void taken(std::size_t traces) {
    std::vector<Sender<char>> room;
    {
      std::lock_guard lock(room_mutex);
      queued -= traces;
      if (queued < options.max_queued) room.swap(waiting_for_room);
    }
    for (auto& waiter : room) {
      (void)waiter.try_send('x');
    }
  }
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

// Frees the callers that wait for room once the task ends, however it ends.
struct EndOfTask {
  TraceWriter::Shared& shared;
  ~EndOfTask() {
    std::vector<Sender<char>> waiting;
    {
      std::lock_guard lock(shared.room_mutex);
      shared.ended = true;
      waiting.swap(shared.waiting_for_room);
    }
  }
};

boost::asio::awaitable<void> run(std::shared_ptr<TraceWriter::Shared> shared,
                                 Receiver<Entry> queue) {
  const EndOfTask end{*shared};
  const std::size_t max_batch = std::max<std::size_t>(shared->options.max_batch, 1);
  for (;;) {
    std::optional<Entry> first = co_await queue.async_receive();
    if (!first) co_return;
    std::vector<DebugTrace> batch;
    std::vector<Sender<char>> marks;
    auto take = [&](Entry entry) {
      shared->taken(entry.traces.size());
      // A hand-over of thousands is taken whole, not moved trace by trace into a vector that
      // grows to twice its size.
      if (batch.empty()) {
        batch = std::move(entry.traces);
      } else {
        std::move(entry.traces.begin(), entry.traces.end(), std::back_inserter(batch));
      }
      if (entry.done) marks.push_back(std::move(entry.done));
    };
    take(std::move(*first));
    while (batch.size() < max_batch) {
      auto next = queue.try_receive();
      if (next.status != ReceiveStatus::kValue) break;
      take(std::move(*next.value));
    }
    // One hand-over larger than a batch is written in several.
    if (batch.empty()) {
      // Only flush marks: nothing to write.
    } else if (batch.size() <= max_batch) {
      co_await write(*shared, batch);
    } else {
      for (std::size_t at = 0; at < batch.size(); at += max_batch) {
        const auto end =
            batch.begin() + static_cast<std::ptrdiff_t>(std::min(batch.size(), at + max_batch));
        const std::vector<DebugTrace> part(std::make_move_iterator(batch.begin() + at),
                                           std::make_move_iterator(end));
        co_await write(*shared, part);
      }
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
  for (;;) {
    Receiver<char> room;
    {
      std::lock_guard lock(shared_->room_mutex);
      // The writer is gone: the traces are lost, as in a failed write.
      if (shared_->ended) co_return;
      if (shared_->queued < shared_->options.max_queued) {
        shared_->queued += traces.size();
        break;
      }
      auto [told, wait] = make_channel<char>(1);
      shared_->waiting_for_room.push_back(std::move(told));
      room = std::move(wait);
    }
    // Told, or the writer has ended (which drops the waiting senders): look again.
    (void)co_await room.async_receive();
  }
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
