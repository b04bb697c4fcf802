// The front-end events state: the pending acknowledgement-required notices, and what a producer
// of such a notice calls to announce it.
//
// `State` is the shared handle the setup hook registers: copies share one locked list of pending
// notices, oldest first, each with an id "frontend_event_" and 12 letters or digits. Pushing an
// event equal to a pending one (same variant, same members) adds nothing. The list keeps the
// newest kPendingAckRequiredEventsCapacity notices: without a front end nothing acknowledges
// them, and a program that runs for months would otherwise keep every one. A push into a full list
// drops the oldest; the first notice dropped is reported ("frontend-events-pending-event-dropped"
// with its kind and key), and the next drops only once the list has had room again. A producer
// announces a notice through `FrontendEvents`: push, ask for the user's attention (also for a
// duplicate), and only when the notice was added emit "frontend-ack-required-events-changed"
// (payload true). `ShellFrontendEvents` does that over the shell; tests use the recording fake of
// frontend_events_testing.h. The main window's front end lists the pending notices and
// acknowledges them by id through the commands of commands.h.
//
//   State state;
//   ShellFrontendEvents events(app, state);
//   auto added = events.push_ack_required_event(MissingExtensionVariable{"ffmpeg", "preset"});
//   events.request_user_attention();
//   if (added && *added) (void)events.emit_ack_required_events_changed();
#pragma once

#include "utils/error.h"
#include "utils/wire/wire.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw::platform::shell {
class App;
}

namespace tw::features::frontend_events {

inline constexpr std::string_view kAckRequiredEventsChangedEvent =
    "frontend-ack-required-events-changed";

inline constexpr std::size_t kPendingAckRequiredEventsCapacity = 100;
inline constexpr char kPendingEventDroppedKey[] = "frontend-events-pending-event-dropped";

struct MissingExtensionVariable {
  std::string extension_name;
  std::string variable_name;
  friend bool operator==(const MissingExtensionVariable&,
                         const MissingExtensionVariable&) = default;
};

// A failure shown to the user until acknowledged: `key` names what failed, `details` is the
// failure's full text.
struct ShowErrorToast {
  std::string key;
  std::string details;
  friend bool operator==(const ShowErrorToast&, const ShowErrorToast&) = default;
};

// Files that cannot be read for lack of an operating-system permission. Nothing on this system
// raises it; the front end knows the notice.
struct FullDiskAccessRequired {
  std::vector<std::string> file_paths;
  friend bool operator==(const FullDiskAccessRequired&, const FullDiskAccessRequired&) = default;
};

// An offered update as the front end sees it; the notes are "" when they could not be fetched.
struct AvailableUpdate {
  std::string current_version;
  std::string version;
  std::string release_notes_markdown;
  friend bool operator==(const AvailableUpdate&, const AvailableUpdate&) = default;
};

constexpr auto wire_description(wire::For<AvailableUpdate>) {
  using namespace wire;
  return record("AvailableUpdate", field("currentVersion", &AvailableUpdate::current_version),
                field("version", &AvailableUpdate::version),
                field("releaseNotesMarkdown", &AvailableUpdate::release_notes_markdown));
}

struct SoftwareUpdateAvailable {
  AvailableUpdate update;
  friend bool operator==(const SoftwareUpdateAvailable&, const SoftwareUpdateAvailable&) = default;
};

struct AckRequiredEvent : std::variant<MissingExtensionVariable, FullDiskAccessRequired,
                                       ShowErrorToast, SoftwareUpdateAvailable> {
  using variant::variant;
};

constexpr auto wire_description(wire::For<AckRequiredEvent>) {
  using namespace wire;
  return internally_tagged<AckRequiredEvent>(
      "AckRequiredEvent", "type",
      variant<MissingExtensionVariable>(
          "MISSING_EXTENSION_VARIABLE",
          field("extension_name", &MissingExtensionVariable::extension_name),
          field("variable_name", &MissingExtensionVariable::variable_name)),
      variant<FullDiskAccessRequired>("FULL_DISK_ACCESS_REQUIRED",
                                      field("file_paths", &FullDiskAccessRequired::file_paths)),
      variant<ShowErrorToast>("SHOW_ERROR_TOAST", field("key", &ShowErrorToast::key),
                              field("details", &ShowErrorToast::details)),
      variant<SoftwareUpdateAvailable>("SOFTWARE_UPDATE_AVAILABLE",
                                       field("update", &SoftwareUpdateAvailable::update)));
}

struct PendingAckRequiredEvent {
  std::string id;
  AckRequiredEvent event;
};

class State {
 public:
  State();
  // A copy of the pending list, oldest first.
  std::vector<PendingAckRequiredEvent> pending() const;

  struct Inner;
  const std::shared_ptr<Inner>& inner() const { return inner_; }

 private:
  std::shared_ptr<Inner> inner_;
};

// Appends the event with a new id unless an equal one is pending; whether it was added.
Result<bool> frontend_events_push_ack_required_event(const State& state, AckRequiredEvent event);

// Removes every pending entry with exactly this id; whether any was removed.
bool frontend_events_remove_ack_required_event(const State& state, std::string_view id);

// Brings the main window forward from any thread, building it when it is missing, and asks for
// the critical kind of attention on it once it is shown and focused. A refusal is reported as
// "frontend-events-request-user-attention-error", a failed hand-over as
// "user-attention-main-thread-request-error"; nothing is returned.
void frontend_events_request_user_attention(const std::shared_ptr<platform::shell::App>& app);

// What a producer of a notice needs of the front-end side.
class FrontendEvents {
 public:
  virtual ~FrontendEvents() = default;
  virtual Result<bool> push_ack_required_event(AckRequiredEvent event) = 0;
  // Returns at once; a failure is reported, never returned.
  virtual void request_user_attention() = 0;
  // "frontend-events-emit-ack-required-events-changed" over the emit's failure.
  virtual Result<void> emit_ack_required_events_changed() = 0;
};

// Over the registered state and the shell; the attention request is
// `frontend_events_request_user_attention`.
class ShellFrontendEvents final : public FrontendEvents {
 public:
  ShellFrontendEvents(std::shared_ptr<platform::shell::App> app, State state);
  Result<bool> push_ack_required_event(AckRequiredEvent event) override;
  void request_user_attention() override;
  Result<void> emit_ack_required_events_changed() override;

 private:
  std::weak_ptr<platform::shell::App> app_;
  State state_;
};

// The producer's sequence for any notice: push it, ask for the user's attention (also when an
// equal notice was pending), and announce the pending set only when it was added. Whether it was
// added; the push's or the announcement's failure.
Result<bool> frontend_events_announce(FrontendEvents& events, AckRequiredEvent event);

// Queues SHOW_ERROR_TOAST {key, details} unless an equal one is pending, asks for the user's
// attention, and announces the pending set when it changed. The push's or the announcement's
// failure is returned.
Result<void> frontend_events_push_and_notify(FrontendEvents& events, std::string key,
                                             std::string details);

}  // namespace tw::features::frontend_events
