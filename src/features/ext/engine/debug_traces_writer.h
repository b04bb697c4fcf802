// TraceWriter: the one task that commits an extensions database's debug traces.
//
// A caller of `debug_trace_insert` hands its built traces over and goes on; the writer takes
// everything queued (at most `max_batch` traces), writes it in one transaction, tells the front
// end once per job of that batch, and starts again. There is no timer: a lone trace is written at
// once, and traces that arrive during a commit make the next batch. Traces are written in the
// order they were handed over, so a job's rows keep the order of its steps. A failed batch is
// reported once and lost; the writer goes on with the next one. While `max_queued` traces wait, a
// caller waits for room instead of growing the queue further; nothing is dropped.
//
// `flush` waits until everything handed over before it is committed (or its failure reported):
// the job task calls it before the job's history row, the queries and the export before they read.
// `drain_for` does the same from a plain thread, bounded, for the quit path.
//
//   auto writer = TraceWriter::start(get_pool, app, executor);
//   TraceDatabase traces{.get_pool = get_pool, .app = app, .writer = writer};
//   co_await debug_trace_insert(traces, batch);   // returns after the hand-over
//   co_await debug_trace_flush(traces);           // returns after the commit
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "features/ext/engine/debug_traces.h"
#include "features/ext/sql/database.h"
#include "utils/channel.h"

namespace tw::features::ext::engine {

struct TraceWriterOptions {
  std::size_t max_batch = 2'000;
  std::size_t max_queued = 100'000;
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
  boost::asio::awaitable<void> flush();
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
  // One hand-over: traces to write, or (with `done`) a mark that is answered once everything
  // queued before it has been through a transaction.
  struct Entry {
    PackedTraces traces;
    Sender<char> done;
  };

 private:
  TraceWriter(std::shared_ptr<Shared> shared, Sender<Entry> sender);
  std::shared_ptr<Shared> shared_;
  // The task's queue; it ends once this, the only sender, is gone.
  Sender<Entry> sender_;
};

}  // namespace tw::features::ext::engine
