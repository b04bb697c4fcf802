// The relaunch drain: 75 ms after the first launch of a burst, one task takes every waiting
// launch, hands their deep links to the deep-link handler's pending list and brings the main
// window forward on the main thread, creating it when the user had closed it. A link that came
// while the main window existed is released once the window has been shown; one that came while
// it was missing waits for the new window's page to load, so no link reaches a page that is not
// there yet.
//
// `drain_scheduled` makes a burst schedule one drain between its launches; a launch that lands
// after a drain took the queue but before it cleared the flag is picked up by the drain's last
// look at the queue, which schedules the next one.
//
//   relaunch_push(*handler, RelaunchEntry{"tarnwhistle://open"});
//   relaunch_schedule_drain(*handler);
#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "features/relaunch/handler.h"
#include "platform/shell/app.h"

namespace tw::features::relaunch {

inline constexpr std::chrono::milliseconds kDrainDelay{75};
inline constexpr char kDeeplinkHandlerUnavailableKey[] =
    "single-instance-relaunch-deeplink-handler-unavailable";
inline constexpr char kMainThreadPostErrorKey[] = "single-instance-relaunch-main-thread-post-error";
inline constexpr char kShowMainErrorKey[] = "single-instance-relaunch-show-main-error";
inline constexpr char kUnsupportedDeeplinkReason[] = "unsupported-single-instance-deeplink";

// Starts a drain unless one is scheduled already.
void relaunch_schedule_drain(const Handler& handler);
// The drain task: waits, takes the queue, queues its deep links, posts the show.
boost::asio::awaitable<void> relaunch_drain(Handler handler);
// Schedules another drain when launches are waiting.
void relaunch_reschedule_if_pending(const Handler& handler);
// Main thread: shows and focuses the main window; a failure is reported.
void relaunch_show_main_on_main_thread(platform::shell::App& app);
// After the main window was shown: releases the deep links that waited for a show.
void relaunch_after_main_shown(platform::shell::Window& main_window);

}  // namespace tw::features::relaunch
