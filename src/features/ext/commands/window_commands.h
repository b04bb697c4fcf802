// The commands that bring the job-history page of the settings window, or the debug-traces
// window, forward.
//
// Each posts its work to the shell's main thread and answers at once: null once posted, the
// posting text when the main thread cannot take it. On the main thread the window of the
// configured label is created at the page's address when it is missing, or navigated when it
// shows another address, then shown (and, when it existed, focused). A failure there reaches
// nobody but the analytics report ("show-jobs-history-error extension_name=…" or
// "show-debug-traces-error job_id=…").
//
// A new window gets its address with the query value percent-encoded by the window query set
// (control bytes, space, `"#&+=?`, DEL and every byte from 0x80; "/" and "%" pass); an open
// window is navigated with the form encoding (a space as "+").
//
//   TW_TRY(window_show_debug_traces(app, "job-1"));   // also the deep-link handler's way in
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "features/settings/settings_window.h"
#include "platform/shell/shell.h"
#include "utils/error.h"
#include "utils/form_urldecode.h"

namespace tw::features::ext::commands {

boost::asio::awaitable<Result<void>> feature_ext_show_jobs_history_window(
    std::optional<std::string> extension_name, std::shared_ptr<platform::shell::App> app);

boost::asio::awaitable<Result<void>> feature_ext_show_debug_traces_window(
    std::string job_id, std::shared_ptr<platform::shell::App> app);

// Post the windows' jobs; the posting's result.
Result<void> window_show_jobs_history(const std::shared_ptr<platform::shell::App>& app,
                                      std::optional<std::string> extension_name);
Result<void> window_show_debug_traces(const std::shared_ptr<platform::shell::App>& app,
                                      std::optional<std::string> job_id);

// The address helpers, exposed for their tests.
using features::settings::window_query_encode;
// application/x-www-form-urlencoded: letters, digits and "*-._" pass, a space is "+".
std::string form_urlencode(std::string_view text);
// Its reading: `tw::form_urldecode` (utils/form_urldecode.h).
using tw::form_urldecode;

}  // namespace tw::features::ext::commands
