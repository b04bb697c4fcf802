/*
 * Answers the front end's clipboard and deep-link settings by handing each command to the storage
 * or monitor function that does the work. The two switch commands first look the handler up
 * through the service's app, so they need a running app with a handler registered. The media-type
 * commands use the store passed to them, and the pop-over commands use the service's store.
 * Nothing is kept here between calls, and failures come back as the called function gave them.
 */
#include "features/usersettings/clipboard_settings.h"

#include "features/mediaclipboard/auto_compression.h"
#include "platform/shell/app.h"

namespace tw::features::usersettings {
namespace asio = boost::asio;
using common::MediaType;

namespace {

// Without an app the answer is "app-not-running", before any lookup. The shared pointer stays in
// the caller's coroutine frame, so the handler outlives the caller's suspensions.
Result<std::shared_ptr<mediaclipboard::Handler>> clipboard_handler(
    const service::Service& service) {
  const auto app = service.app();
  if (!app) return fail("app-not-running");
  return app->state<mediaclipboard::Handler>();
}

}  // namespace

asio::awaitable<Result<bool>> feature_usersettings_get_clipboard_auto_compression_enabled(
    ServicePtr service) {
  TW_CO_ASSIGN_OR_RETURN(auto handler, clipboard_handler(*service));
  co_return co_await storage::usersettings_get_clipboard_auto_compression_enabled(
      handler->settings);
}

asio::awaitable<Result<bool>> feature_usersettings_set_clipboard_auto_compression_enabled(
    bool enabled, ServicePtr service) {
  TW_CO_ASSIGN_OR_RETURN(auto handler, clipboard_handler(*service));
  // The update takes its handler by value. Moving out of `*handler` would gut the instance the app
  // shares, so a copy is moved instead.
  mediaclipboard::Handler copy = *handler;
  co_return co_await mediaclipboard::clipboard_auto_compression_set_enabled(std::move(copy),
                                                                            enabled);
}

asio::awaitable<Result<std::vector<MediaType>>>
feature_usersettings_get_clipboard_auto_compression_media_types(StorePtr store) {
  co_return co_await storage::usersettings_get_clipboard_auto_compression_media_types(*store);
}

asio::awaitable<Result<std::vector<MediaType>>>
feature_usersettings_set_clipboard_auto_compression_media_types(std::vector<MediaType> media_types,
                                                                StorePtr store) {
  co_return co_await storage::usersettings_set_clipboard_auto_compression_media_types(
      *store, std::move(media_types));
}

asio::awaitable<Result<bool>>
feature_usersettings_get_clipboard_auto_compression_show_popover_enabled(ServicePtr service) {
  co_return co_await storage::usersettings_get_clipboard_auto_compression_show_popover_enabled(
      service->store());
}

asio::awaitable<Result<bool>>
feature_usersettings_set_clipboard_auto_compression_show_popover_enabled(bool enabled,
                                                                         ServicePtr service) {
  // A failed write returns here, so the echo below is reached only once the value is stored.
  TW_CO_RETURN_IF_ERROR(
      co_await storage::usersettings_set_clipboard_auto_compression_show_popover_enabled(
          service->store(), enabled));
  co_return enabled;
}

asio::awaitable<Result<bool>> feature_usersettings_get_deeplink_compression_show_popover_enabled(
    ServicePtr service) {
  co_return co_await storage::usersettings_get_deeplink_compression_show_popover_enabled(
      service->store());
}

asio::awaitable<Result<bool>> feature_usersettings_set_deeplink_compression_show_popover_enabled(
    bool enabled, ServicePtr service) {
  TW_CO_RETURN_IF_ERROR(
      co_await storage::usersettings_set_deeplink_compression_show_popover_enabled(service->store(),
                                                                                   enabled));
  co_return enabled;
}

}  // namespace tw::features::usersettings
