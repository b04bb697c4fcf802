#include "features/ext/engine/debug_traces_writer.h"

#include <boost/asio/strand.hpp>

#include <algorithm>
#include <array>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "features/analytics/report.h"
#include "lib/runtime/ends_within.h"
#include "lib/runtime/spawn_reported.h"
#include "service/sql/pool.h"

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

// One transaction of the rows `next` gives.
boost::asio::awaitable<Result<void>> write_part(const TraceWriter::Shared& shared,
                                                const std::function<const DebugTrace*()>& next) {
  const TraceDatabase database{.get_pool = shared.get_pool, .app = shared.app.lock()};
  co_return co_await debug_traces_write(database, next);
}

// A transaction's report: its failure once, or one event for each of `jobs` (the jobs of its rows
// in the order they first appear).
void report_part(const TraceWriter::Shared& shared, const Result<void>& written, std::size_t rows,
                 const std::vector<std::string>& jobs) {
  if (shared.options.on_batch) shared.options.on_batch(rows, written.has_value());
  if (!written) {
    analytics::report_non_fatal_error("ext-engine-upsert-traces-error-upsert", written.error());
    return;
  }
  const TraceDatabase database{.get_pool = shared.get_pool, .app = shared.app.lock()};
  for (const auto& job_id : jobs) {
    debug_traces_notify(database, job_id);
  }
}

void report_history_failure(Error error, const sql::JobEntity& row) {
  error.context("jobs-history-upsert-job-pool");
  analytics::report_non_fatal_error(
      "job-database-upsert-error", error,
      nlohmann::json{
          {"job_id", row.id}, {"extension_name", row.extension_name}, {"status", row.status}});
}

// The batch's history rows in one transaction. When that fails, each row is tried alone, so that
// one row the database refuses does not take the others with it.
boost::asio::awaitable<void> write_history(const TraceWriter::Shared& shared,
                                           const std::vector<sql::JobEntity>& rows) {
  auto pool =
      shared.get_pool
          ? shared.get_pool()
          : Result<std::shared_ptr<service::sql::Pool>>(fail("sql-database-pool-not-initialized"));
  if (!pool) {
    for (const auto& row : rows)
      report_history_failure(pool.error(), row);
    co_return;
  }
  auto all = co_await (*pool)->run<void>(
      [&rows](service::sql::Connection& c) { return sql::jobs_history_upsert_rows(c, rows); });
  if (all || rows.size() == 1) {
    if (!all) report_history_failure(std::move(all).error(), rows.front());
    co_return;
  }
  for (const auto& row : rows) {
    auto one = co_await (*pool)->run<void>(
        [&row](service::sql::Connection& c) { return sql::jobs_history_upsert_row(c, row); });
    if (!one) report_history_failure(std::move(one).error(), row);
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
  for (bool closed = false; !closed;) {
    std::optional<Entry> first = co_await queue.async_receive();
    if (!first) co_return;
    std::vector<TraceWriter::PackedTraces> taken;
    std::vector<sql::JobEntity> history;
    std::size_t count = 0;
    std::vector<Sender<char>> marks;
    auto take = [&](Entry entry) {
      shared->taken(entry.size());
      count += entry.traces.size();
      if (entry.traces.size() > 0) taken.push_back(std::move(entry.traces));
      if (entry.history) history.push_back(std::move(*entry.history));
      if (entry.done) marks.push_back(std::move(entry.done));
    };
    take(std::move(*first));
    const auto deadline = std::chrono::steady_clock::now() + shared->options.linger;
    for (;;) {
      while (count < max_batch) {
        auto next = queue.try_receive();
        if (next.status == ReceiveStatus::kClosed) closed = true;
        if (next.status != ReceiveStatus::kValue) break;
        take(std::move(*next.value));
      }
      if (closed || count >= max_batch || !marks.empty()) break;
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) break;
      std::optional<std::optional<Entry>> next;
      if (!co_await runtime::ends_within(queue.async_receive(), next, left)) break;
      if (!next || !*next) {
        closed = true;
        break;
      }
      take(std::move(**next));
    }
    // Written in transactions of at most a batch each (one hand-over larger than a batch in
    // several). Each trace is unpacked only while its row is written: a batch the linger gathered
    // would otherwise be held twice, packed and unpacked, a few megabytes at the pace of small
    // jobs.
    std::size_t at = 0;
    auto any_left = [&] {
      for (; at < taken.size() && taken[at].left() == 0; ++at) {
        taken[at] = {};
      }
      return at < taken.size();
    };
    while (any_left()) {
      std::size_t rows = 0;
      std::vector<std::string> jobs;
      DebugTrace row;
      const std::function<const DebugTrace*()> next = [&]() -> const DebugTrace* {
        if (rows == max_batch || !any_left()) return nullptr;
        row = taken[at].take_next();
        ++rows;
        if (std::find(jobs.begin(), jobs.end(), row.job_id) == jobs.end())
          jobs.push_back(row.job_id);
        return &row;
      };
      auto written = co_await write_part(*shared, next);
      // A failed transaction loses its whole part: the rows it never asked for are not written in
      // the next one.
      for (; !written && rows < max_batch && any_left(); ++rows) {
        (void)taken[at].take_next();
      }
      report_part(*shared, written, rows, jobs);
    }
    // After the traces: a job's history row never stands before the job's last trace.
    if (!history.empty()) co_await write_history(*shared, history);
    for (auto& mark : marks) {
      (void)mark.try_send('x');
    }
  }
}

using TraceFields = std::array<std::string_view, 6>;

TraceFields fields_of(const DebugTrace& t) {
  return {t.id,
          t.timestamp,
          t.job_id,
          t.input_file_path,
          t.extension_name ? std::string_view(*t.extension_name) : std::string_view(),
          t.event};
}

}  // namespace

TraceWriter::PackedTraces::PackedTraces(const std::vector<DebugTrace>& traces) {
  static_assert(std::tuple_size_v<TraceFields> == kFields);
  auto each_new_field = [&](auto&& f) {
    TraceFields before;
    for (std::size_t i = 0; i < traces.size(); ++i) {
      const TraceFields fields = fields_of(traces[i]);
      for (std::size_t k = 0; k < kFields; ++k)
        f(fields[k], i > 0 && fields[k] == before[k]);
      before = fields;
    }
  };
  std::size_t bytes = 0;
  each_new_field([&](std::string_view field, bool same) { bytes += same ? 0 : field.size(); });
  text_.reserve(bytes);
  lengths_.reserve(traces.size() * kFields);
  each_new_field([&](std::string_view field, bool same) {
    if (!same) text_ += field;
    lengths_.push_back(same ? kSame : static_cast<std::uint32_t>(field.size()));
  });
  present_.reserve(traces.size());
  for (const DebugTrace& t : traces)
    present_.push_back(t.extension_name.has_value());
}

DebugTrace TraceWriter::PackedTraces::take_next() {
  const std::uint32_t* length = lengths_.data() + next_ * kFields;
  auto field = [&](std::size_t k) {
    if (length[k] != kSame) {
      last_start_[k] = at_;
      last_length_[k] = length[k];
      at_ += length[k];
    }
    return text_.substr(last_start_[k], last_length_[k]);
  };
  DebugTrace trace;
  trace.id = field(0);
  trace.timestamp = field(1);
  trace.job_id = field(2);
  trace.input_file_path = field(3);
  std::string extension_name = field(4);
  if (present_[next_]) trace.extension_name = std::move(extension_name);
  trace.event = field(5);
  ++next_;
  return trace;
}

std::shared_ptr<TraceWriter> TraceWriter::start(
    std::function<Result<std::shared_ptr<service::sql::Pool>>()> get_pool,
    std::weak_ptr<platform::shell::App> app, boost::asio::any_io_executor executor,
    TraceWriterOptions options) {
  auto shared = std::make_shared<Shared>();
  shared->get_pool = std::move(get_pool);
  shared->app = std::move(app);
  shared->options = std::move(options);
  auto [sender, receiver] = make_unbounded_channel<Entry>();
  // On a strand: the linger races the queue's next value against a timer, and on a pool of
  // several threads the two sides would otherwise complete, and cancel each other, at once.
  runtime::spawn_reported(boost::asio::make_strand(executor), run(shared, std::move(receiver)),
                          "ext-engine-trace-writer-task-failed");
  return std::shared_ptr<TraceWriter>(new TraceWriter(std::move(shared), std::move(sender)));
}

TraceWriter::TraceWriter(std::shared_ptr<Shared> shared, Sender<Entry> sender)
    : shared_(std::move(shared)), sender_(std::move(sender)) {}

TraceWriter::~TraceWriter() = default;

boost::asio::awaitable<bool> TraceWriter::reserve(std::size_t size) {
  for (;;) {
    Receiver<char> room;
    {
      std::lock_guard lock(shared_->room_mutex);
      // The writer is gone: what the caller holds is lost, as in a failed write.
      if (shared_->ended) co_return false;
      if (shared_->queued < shared_->options.max_queued) {
        shared_->queued += size;
        co_return true;
      }
      auto [told, wait] = make_channel<char>(1);
      shared_->waiting_for_room.push_back(std::move(told));
      room = std::move(wait);
    }
    // Told, or the writer has ended (which drops the waiting senders): look again.
    (void)co_await room.async_receive();
  }
}

boost::asio::awaitable<void> TraceWriter::hand_over(std::vector<DebugTrace> traces) {
  if (traces.empty()) co_return;
  const bool room = co_await reserve(traces.size());
  if (!room) co_return;
  Entry entry{PackedTraces(traces), {}, {}};
  traces = {};
  // A closed queue (the writer is going away) drops the traces, as a failed write would.
  (void)sender_.try_send(std::move(entry));
}

boost::asio::awaitable<void> TraceWriter::hand_over_history(sql::JobEntity row) {
  const bool room = co_await reserve(1);
  if (!room) co_return;
  Entry entry;
  entry.history = std::move(row);
  (void)sender_.try_send(std::move(entry));
}

boost::asio::awaitable<void> TraceWriter::flush() {
  auto [done, answered] = make_channel<char>(1);
  Entry mark{{}, std::move(done), {}};
  if (sender_.try_send(std::move(mark)) != SendStatus::kOk) co_return;
  // Nothing but the mark's answer, or the writer's end, wakes this.
  (void)co_await answered.async_receive();
}

bool TraceWriter::drain_for(std::chrono::milliseconds timeout) {
  auto [done, answered] = make_channel<char>(1);
  Entry mark{{}, std::move(done), {}};
  if (sender_.try_send(std::move(mark)) != SendStatus::kOk) return true;
  return answered.receive_for(timeout).status == ReceiveStatus::kValue;
}

}  // namespace tw::features::ext::engine
