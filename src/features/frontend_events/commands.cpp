/*
 * Answers the front end's two requests about pending notices, one by copying the list out, the
 * other by removing an entry and then emitting the change through the shell.
 */
#include "features/frontend_events/commands.h"

#include "platform/shell/shell.h"

namespace tw::features::frontend_events {

boost::asio::awaitable<Result<PendingAcknowledgementRequiredEventsResponse>>
feature_frontend_events_get_pending_ack_required_events(std::shared_ptr<State> state) {
  co_return PendingAcknowledgementRequiredEventsResponse{state->pending()};
}

boost::asio::awaitable<Result<bool>> feature_frontend_events_acknowledge_event(
    std::string id, std::shared_ptr<platform::shell::App> app) {
  const auto state = app->state<State>();
  if (!frontend_events_remove_ack_required_event(*state, id)) co_return false;
  ShellFrontendEvents events(app, *state);
  // The entry is already gone here, so a failed emit returns an error without restoring it.
  TW_CO_RETURN_IF_ERROR(events.emit_ack_required_events_changed());
  co_return true;
}

}  // namespace tw::features::frontend_events
