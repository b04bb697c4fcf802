// The main window's front end reads the pending notices and acknowledges each by its id once it
// has shown it.
//
// The list answers {"items": [...]}, oldest first; an item is "id", then "type", then the
// notice's members, all at one level. Acknowledging removes every entry with exactly that id and
// announces the change; an id that is not pending answers false and announces nothing.
//
//   auto list = co_await feature_frontend_events_get_pending_ack_required_events(state);
//   auto removed = co_await feature_frontend_events_acknowledge_event(list->items[0].id, app);
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/frontend_events/state.h"
#include "utils/error.h"
#include "utils/wire/wire.h"

namespace tw::wire {

// Written only: the id, then the notice's own members beside it.
template <>
struct Codec<features::frontend_events::PendingAckRequiredEvent> {
  static bool read(Node, Context& c, features::frontend_events::PendingAckRequiredEvent&) {
    return fail_custom(c, "a pending notice is never read");
  }
  static void write(Writer& w, const features::frontend_events::PendingAckRequiredEvent& v) {
    w.begin_object();
    w.key("id");
    w.string(v.id);
    const std::string event = write_json(v.event);
    // The tagged writer always gives an object that starts with its "type" member.
    w.raw(std::string_view(event).substr(1, event.size() - 2));
    w.end_object();
  }
};

}  // namespace tw::wire

namespace tw::platform::shell {
class App;
}

namespace tw::features::frontend_events {

struct PendingAcknowledgementRequiredEventsResponse {
  std::vector<PendingAckRequiredEvent> items;
};

constexpr auto wire_description(wire::For<PendingAcknowledgementRequiredEventsResponse>) {
  using namespace wire;
  return record("PendingAcknowledgementRequiredEventsResponse",
                field("items", &PendingAcknowledgementRequiredEventsResponse::items));
}

boost::asio::awaitable<Result<PendingAcknowledgementRequiredEventsResponse>>
feature_frontend_events_get_pending_ack_required_events(std::shared_ptr<State> state);

boost::asio::awaitable<Result<bool>> feature_frontend_events_acknowledge_event(
    std::string id, std::shared_ptr<platform::shell::App> app);

}  // namespace tw::features::frontend_events
