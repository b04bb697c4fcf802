// The handler of every window's events, which the application start hands to the shell: focus
// changes and destructions counted for analytics, the main window's status kept, a close of the
// main window turned into hiding while the program lives in the tray, file drops on the main
// window and the pop-over passed to their pages, and the media preview's clean-up when it closes.
//
//   builder.on_window_event(&tw::ui::windows::handle_window_event);
//   // tests: the seams recorded
//   builder.on_window_event([seams](shell::App& a, shell::Window& w, const shell::WindowEvent& e) {
//     handle_window_event_with(seams, a, w, e);
//   });
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "platform/shell/shell.h"

namespace tw::ui::windows {

inline constexpr char kHideOnCloseErrorKey[] = "windows-main-window-hide-on-close-error";

// Where the handler hands what other features act on.
struct WindowEventSeams {
  // Every event of the main window (after its close handling) and of the pop-over.
  std::function<void(platform::shell::App&, std::string_view label,
                     const platform::shell::WindowEvent&)>
      drag_drop;
  // Spawned when the media preview is asked to close.
  std::function<boost::asio::awaitable<void>(std::shared_ptr<platform::shell::App>)>
      preview_close_cleanup;
};

// The program's seams.
WindowEventSeams default_window_event_seams();

// Main thread.
void handle_window_event(platform::shell::App& app, platform::shell::Window& window,
                         const platform::shell::WindowEvent& event);
void handle_window_event_with(const WindowEventSeams& seams, platform::shell::App& app,
                              platform::shell::Window& window,
                              const platform::shell::WindowEvent& event);

}  // namespace tw::ui::windows
