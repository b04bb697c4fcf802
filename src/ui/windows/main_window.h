// The main window: built from its configuration record when first needed, brought forward from any
// thread, given the user's always-on-top choice each time it is built, and its shown size kept in
// the main-window status that every analytics event carries.
//
// Every window operation runs on the shell's main thread. A caller elsewhere posts and goes on;
// what fails after the hand-over is reported there.
//
//   // tray item, on the main thread: the error of the show itself
//   TW_TRY(show_main_window(app, true));
//   // elsewhere: only the hand-over can fail; `after_shown` runs once the window is focused
//   TW_TRY(show_main_window(app, false, [](shell::Window& w) {
//     (void)w.request_user_attention(shell::UserAttention::kCritical);
//   }));
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "platform/shell/shell.h"
#include "utils/error.h"

namespace tw::features::usersettings::storage {
class Storage;
}

namespace tw::ui::windows {

inline constexpr char kShowMainOnMainThreadErrorKey[] = "window-show-main-run-on-main-thread-error";
inline constexpr char kAlwaysOnTopMainThreadErrorKey[] =
    "window-apply-always-on-top-preference-main-thread-error";
inline constexpr char kAlwaysOnTopErrorKey[] = "window-apply-always-on-top-preference-error";

// Runs once, with the main window, after it has been shown and focused.
using AfterShown = std::function<void(platform::shell::Window&)>;

// Shows and focuses the main window, building it when it does not exist. With `on_main_thread`
// the result is the operation's own; otherwise the work is posted and only the posting can fail
// (context "window-show-main-run-on-main-thread"); a later failure is reported under
// "window-show-main-run-on-main-thread-error".
Result<void> show_main_window(platform::shell::App& app, bool on_main_thread,
                              AfterShown after_shown = {});

// Main thread: builds the main window from its record, starts applying the always-on-top
// preference to it, shows it ("window-show-main" when that fails; the window then stays, hidden)
// and refreshes the status.
Result<platform::shell::Window> create_main_window(platform::shell::App& app);

// Reads the preference and posts its application to the main thread; reports its failures.
boost::asio::awaitable<void> apply_main_window_always_on_top_preference(
    std::shared_ptr<const features::usersettings::storage::Storage> store,
    std::weak_ptr<platform::shell::App> app, platform::shell::Window window);

// Sets the window's always-on-top state: at once on the main thread, else posted. Fails with the
// context "window-set-always-on-top-main" only when the state cannot be handed over.
Result<void> window_set_always_on_top_main(platform::shell::Window window, bool enabled);

// The status updates; each does nothing while no status is registered.
// Shown with the main window's inner size in physical pixels while it is visible, else hidden.
void main_window_status_refresh(platform::shell::App& app);
// A new size for a shown status; a hidden one stays hidden.
void main_window_status_set_shown_size(platform::shell::App& app, std::uint32_t width,
                                       std::uint32_t height);
void main_window_status_set_hidden(platform::shell::App& app);

// The label of the configuration's main window.
const std::string& main_window_label(const platform::shell::App& app);

}  // namespace tw::ui::windows
