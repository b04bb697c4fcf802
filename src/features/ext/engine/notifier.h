// The job event notifier: how the engine tells the media-file side that jobs changed. A notice
// is one byte (`ExecutorEvent`) that names no job; the one listener, the executor-event observer,
// re-reads the shared tables on every notice.
//
// `engine_notify` never waits and never fails: notices go into one FIFO queue that the listener
// drains, so a burst of progress updates while the listener is busy costs one queued byte each
// and nothing is lost while the listener lives. Once the listener has dropped its receiver,
// notices are dropped silently. Every copy of an `EngineNotifier` is one more sender.
//
//   auto [notifier, receiver] = engine_notifier_channel();
//   engine_notify(notifier, ExecutorEvent::JobFailed);
//   std::optional<ExecutorEvent> code = co_await receiver.async_receive();   // JobFailed
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "features/ext/engine/job_records.h"
#include "utils/channel.h"

namespace tw::features::ext::engine {

// The one-byte code; its values are fixed.
enum class ExecutorEvent : std::uint8_t {
  // A job was entered, or set to Queued, Pending or Running (progress updates included); a
  // file's thumbnail was finished.
  JobsChanged = 0,
  // A job was set to Completed through the state updater.
  JobCompleted = 1,
  // The job task stored a successful job's final Completed state itself.
  JobSucceeded = 2,
  // A job was set to Error.
  JobFailed = 3,
};

using ExecutorEventReceiver = Receiver<ExecutorEvent>;

// The sending side. Default-constructed it has no channel and drops every notice (services
// built without a listener, tests that do not listen).
class EngineNotifier {
 public:
  EngineNotifier() = default;
  explicit EngineNotifier(Sender<ExecutorEvent> sender) : sender_(std::move(sender)) {}
  // Sending does not change what the notifier is, so a const notifier can send.
  std::optional<Sender<ExecutorEvent>>& sender() const { return sender_; }

 private:
  mutable std::optional<Sender<ExecutorEvent>> sender_;
};

struct NotifierChannel {
  EngineNotifier notifier;
  ExecutorEventReceiver receiver;
};

// A new notifier and the receiving end for its listener.
NotifierChannel engine_notifier_channel();

// Queues the code for the listener and returns at once.
void engine_notify(const EngineNotifier& notifier, ExecutorEvent code);

// The code the state updater sends after storing `job`: JobsChanged for Queued, Pending and
// Running, JobCompleted for Completed, JobFailed for Error.
ExecutorEvent executor_event_for(const Job& job);

}  // namespace tw::features::ext::engine
