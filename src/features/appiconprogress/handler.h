// The processing progress on the main window's taskbar button. `taskbar_progress_listen`
// registers, once, a listener of the media-file handler's combined state of all files and ends;
// the listener lives for the run. A `processing` status shows a normal bar at its percentage
// (clamped to 0..100, the fraction cut off), any other status removes the bar, and while the
// taskbar buttons are hidden nothing is touched. Only the main window's button shows progress.
//
// The shell has no taskbar here: the bar is window state (`WindowSnapshot::taskbar_progress`).
//
// `Handler` keeps the main window's label for the run.
//
//   spawn_reported(executor, taskbar_progress_listen(app, "main"), kTaskKey);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "platform/shell/app.h"
#include "utils/error.h"

namespace tw::features::appiconprogress {

inline constexpr char kTaskKey[] = "app-icon-progress-task-failed";
inline constexpr char kParseErrorKey[] = "app-icon-progress-parse-error";
inline constexpr char kUpdateErrorKey[] = "app-icon-progress-update-error";

struct Handler {
  std::weak_ptr<platform::shell::App> app;
  std::string main_window_label;
};

boost::asio::awaitable<void> taskbar_progress_listen(std::weak_ptr<platform::shell::App> app,
                                                     std::string main_window_label);

// One event of "media-handler-combined-state-all": its failures are reported here.
void taskbar_progress_handle_state(const Handler& handler, const nlohmann::json& payload);

// The main window's bar: none without a value, normal at the value (at most 100) with one.
// Nothing while the buttons are hidden or without a main window. A failure of the shell reads
// "app-icon-progress-set-progress-error" over "windows-taskbar-progress-set".
Result<void> taskbar_progress_set(const Handler& handler, std::optional<std::uint8_t> value);

}  // namespace tw::features::appiconprogress
