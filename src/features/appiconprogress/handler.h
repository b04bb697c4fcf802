// The taskbar-progress handler: the main window's label, whose taskbar button shows the progress
// of the media being processed. Nothing looks it up; it is registered to live for the run.
//
// `app_icon_progress_task` is to follow the media handler's combined state and set the window's
// progress. The headless shell shows no taskbar, and the state is not yet announced to the
// program's own listeners: the task ends at once, holding what it was given until then.
//
//   spawn_reported(executor, app_icon_progress_task(app, app, label), kTaskKey);
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "platform/shell/app.h"

namespace tw::features::appiconprogress {

inline constexpr char kTaskKey[] = "app-icon-progress-task-failed";

struct Handler {
  std::weak_ptr<platform::shell::App> app;
  std::string main_window_label;
};

boost::asio::awaitable<void> app_icon_progress_task(std::weak_ptr<platform::shell::App> app,
                                                    std::weak_ptr<platform::shell::App> events,
                                                    std::string main_window_label);

}  // namespace tw::features::appiconprogress
