// TraceWriter: the one task that commits an extensions database's debug traces and job-history
// rows.
//
// A caller of `debug_trace_insert` hands its built traces over and goes on; the writer takes
// everything queued (at most `max_batch` traces), writes it in one transaction, tells the front
// end once per job of that batch, and starts again. After the first hand-over of a batch it waits
// up to `linger` for more: a commit a linger, each holding many jobs' traces, instead of one per
// trace. Every commit rewrites whole encrypted pages (the table's tail, each index's leaf, the
// WAL's copy and the checkpoint's), so a lone trace per commit cost kilobytes of pages for a
// hundred bytes of row. A flush mark, a full batch or the queue's end cuts the wait short.
// Traces are written in the order they were handed over, so a job's rows keep the order of its
// steps. A job's history row goes through the same queue, behind its traces, and is written in a
// transaction of the history rows after the batch's traces. A failed batch is reported once and
// lost; the writer goes on with the next one. While `max_queued` entries wait, a caller waits for
// room instead of growing the queue further; nothing is dropped.
//
// `flush` waits until everything handed over before it is committed (or its failure reported):
// the queries and the export call it before they read. `drain_for` does the same from a plain
// thread, bounded, for the quit path.
//
//   auto writer = TraceWriter::start(get_pool, app, executor, {.linger = 1s});
//   TraceDatabase traces{.get_pool = get_pool, .app = app, .writer = writer};
//   co_await debug_trace_insert(traces, batch);   // returns after the hand-over
//   co_await writer->hand_over_history(row);     // also
//   co_await debug_trace_flush(traces);           // returns after the commit
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "features/ext/engine/debug_traces.h"
#include "features/ext/sql/database.h"
#include "features/ext/sql/jobs_history_table.h"
#include "utils/channel.h"

namespace tw::features::ext::engine {

// The program's wait for more hand-overs before a commit. Small jobs end many a second, and most
// of a commit's pages are index leaves that the next jobs' rows touch again, above all those of
// the random trace ids: a commit writes each leaf it touched once, however many of its rows landed
// there. With three seconds' traces in a commit instead of one, a job of a 16x16 PNG wrote 119 KB
// instead of 170 with 1,000 files queued, and 167 instead of 227 with 3,000. The debug-traces
// window hears of new traces up to that long later.
inline constexpr std::chrono::milliseconds kTraceWriterLinger{3'000};

struct TraceWriterOptions {
  // Traces a transaction holds at most: room for the linger's traces of small image jobs four at a
  // time (about 1,300 a second), so that the linger rather than the count ends most waits.
  std::size_t max_batch = 8'000;
  std::size_t max_queued = 100'000;
  // How long a batch waits for more after its first hand-over; none: written at once.
  std::chrono::milliseconds linger{0};
  // Called after each transaction the writer ends, with its number of rows and whether it
  // committed.
  std::function<void(std::size_t rows, bool committed)> on_batch;
};

class TraceWriter : public sql::TraceQueue {
 public:
  // Starts the writer task on `executor`. The writer keeps only what it is given: a pool accessor
  // and an application that must not hold the writer strongly (hence the weak handle).
  static std::shared_ptr<TraceWriter> start(
      std::function<Result<std::shared_ptr<service::sql::Pool>>()> get_pool,
      std::weak_ptr<platform::shell::App> app, boost::asio::any_io_executor executor,
      TraceWriterOptions options = {});

  // Closes the queue; the task still writes what was queued and then ends.
  ~TraceWriter() override;

  boost::asio::awaitable<void> hand_over(std::vector<DebugTrace> traces);
  // A job's history row, queued behind what was handed over before it. A failed write is
  // reported under "job-database-upsert-error" and the row lost.
  boost::asio::awaitable<void> hand_over_history(sql::JobEntity row);
  boost::asio::awaitable<void> flush() override;
  bool drain_for(std::chrono::milliseconds timeout) override;

  struct Shared;
  // A hand-over's traces while they wait: every text of every trace end to end in one buffer,
  // a field equal to the trace before's kept once (a file's traces share its job id and path,
  // and a batch's mostly its timestamp). Thousands queued behind a commit then hold their bytes,
  // not a record of six strings and the strings' own allocations each. Taken back out in order,
  // one at a time.
  class PackedTraces {
   public:
    PackedTraces() = default;
    explicit PackedTraces(const std::vector<DebugTrace>& traces);
    std::size_t size() const { return present_.size(); }
    // The traces not yet taken.
    std::size_t left() const { return size() - next_; }
    DebugTrace take_next();

   private:
    static constexpr std::size_t kFields = 6;
    // A field's length that stands for "as in the trace before".
    static constexpr std::uint32_t kSame = UINT32_MAX;
    std::string text_;
    // Each trace's field lengths, in the order of DebugTrace's members.
    std::vector<std::uint32_t> lengths_;
    // Whether each trace has an extension name (an empty one is a name).
    std::vector<bool> present_;
    std::size_t next_ = 0;
    std::size_t at_ = 0;
    // Where the field last stored lies in `text_`, for the fields that repeat it.
    std::size_t last_start_[kFields] = {};
    std::uint32_t last_length_[kFields] = {};
  };
  // One hand-over: traces or a history row to write, or (with `done`) a mark that is answered
  // once everything queued before it has been through a transaction.
  struct Entry {
    PackedTraces traces;
    Sender<char> done;
    std::optional<sql::JobEntity> history;
    std::size_t size() const { return traces.size() + (history ? 1 : 0); }
  };

 private:
  TraceWriter(std::shared_ptr<Shared> shared, Sender<Entry> sender);
  // Counts `size` more entries queued once there is room; false once the writer is gone.
  boost::asio::awaitable<bool> reserve(std::size_t size);
  std::shared_ptr<Shared> shared_;
  // The task's queue; it ends once this, the only sender, is gone.
  Sender<Entry> sender_;
};

}  // namespace tw::features::ext::engine
