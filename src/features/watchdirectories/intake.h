// From watcher events to pending paths, and the settle task that looks at them.
//
// The event task takes the events one by one in arrival order: each path that no longer exists
// (its `lstat` fails in any way) is forgotten; creations and renames (not rename-from) inside a
// watched folder become pending once, however many events follow; a write to a pending file marks
// it written, a writer's close clears that and has it looked at at once (a file handed over and
// written again before its job began is pending again); and when no settle task runs, one is
// started. A watched folder itself removed or moved away is reported once. The settle task runs a
// pass at once, then waits for the next path's turn (at most 150 ms, less when a close pokes it)
// while anything is pending, and ends when nothing is. It clears its flag under the same lock under
// which the event task adds paths and tests the flag, so a path added just after a task found
// nothing pending always starts a new task: never none and never two.
//
//   app.spawn(watch_directories_handle_events(handler, std::move(receiver)));
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "features/watchdirectories/handler.h"
#include "utils/channel.h"

namespace tw::features::watchdirectories {

inline constexpr char kEventTaskKey[] = "watch-directories-handle-events-task-failed";

// Ends when every sending end is gone; its own copy of the handler holds none.
boost::asio::awaitable<void> watch_directories_handle_events(
    Handler handler, Receiver<platform::fswatch::WatchEvent> events);

boost::asio::awaitable<void> watch_directories_settle_task(Handler handler);

// Forgets the file or folder at `path`, stamping a file's identity as removed now.
void watch_directories_forget_path(const Handler& handler, const std::string& path);
void watch_directories_remove_pending_path(const Handler& handler, const std::string& path);

}  // namespace tw::features::watchdirectories
