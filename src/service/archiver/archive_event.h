// What the archive service reports while it moves a tool archive from the network onto the disk,
// and the sink it reports into.
//
// A download reports `Started` (the declared size, 0 when none) and then `Progress` while bytes
// arrive; an unpack reports `Started` once its size pass is done, `Progress`, and last exactly one
// `Finished` or `Failed`. `Progress` is made only when both counts are non-zero; its percentage is
// computed in single precision. The sink knows what the caller does with an event: `emit` waits
// for room (the start and final events), `try_emit` drops an event when there is none, so a slow
// reader never slows a transfer down.
//
//   ArchiveEvent started = ArchiveStarted{total};  // named first: see the README on co_await
//   co_await sink.emit(std::move(started));
//   sink.try_emit(archive_progress(done, total));
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <variant>

namespace tw::service::archiver {

struct ArchiveStarted {
  std::uint64_t total_bytes = 0;
};
struct ArchiveProgress {
  float percentage = 0;
  std::uint64_t processed_bytes = 0;
  std::uint64_t total_bytes = 0;
};
struct ArchiveFinished {};
struct ArchiveFailed {
  std::string message;
};

using ArchiveEvent = std::variant<ArchiveStarted, ArchiveProgress, ArchiveFinished, ArchiveFailed>;

inline ArchiveProgress archive_progress(std::uint64_t processed, std::uint64_t total) {
  return {static_cast<float>(processed) / static_cast<float>(total) * 100.0f, processed, total};
}

class ArchiveEventSink {
 public:
  virtual ~ArchiveEventSink() = default;
  // Waits until the event's message has room; a closed channel drops it.
  virtual boost::asio::awaitable<void> emit(ArchiveEvent event) = 0;
  // Never waits: the message is dropped when the channel is full or closed.
  virtual void try_emit(ArchiveEvent event) = 0;
};

}  // namespace tw::service::archiver
