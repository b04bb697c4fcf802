/*
 * Turns a request for the job history or the debug traces into a window showing the right address.
 * The public functions wrap the work in a closure that `post` sends to the main thread, so their
 * result covers the posting only. There the closure reads the configuration, builds the address
 * for a new window, and gives `settings::bring_forward` a callback for a window already open. That
 * callback answers nothing when the address already fits, or the text to navigate to.
 */
#include "features/ext/commands/window_commands.h"

#include <fmt/format.h>

#include "features/analytics/report.h"
#include "features/settings/settings_window.h"
#include "zodovud/config/models.h"

namespace tw::features::ext::commands {
namespace {

namespace shell = platform::shell;
using zodovud::config::TarnwhistleConfig;
using zodovud::config::WindowConfig;

constexpr char kHex[] = "0123456789ABCDEF";
constexpr const char* kNoConfiguration = settings::kNoConfigurationKey;

// Writes "%" and two capital hex digits, high half first: 0xE9 gives "%E9". Taking the byte
// unsigned keeps both table indexes within 0 to 15.
void percent(std::string& out, unsigned char byte) {
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

// The value of the first pair named `name` of a form-encoded query, decoded.
std::optional<std::string> first_query_value(const std::optional<std::string>& query,
                                             std::string_view name) {
  if (!query) return std::nullopt;
  std::string_view rest = *query;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    // After the last pair there is no "&", so the rest becomes empty and the loop ends.
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    // Passes over the gap in a query such as "a=1&&b=2".
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    // The name is decoded too, so an escaped spelling of it still matches.
    if (form_urldecode(pair.substr(0, eq)) != name) continue;
    // A name without "=" counts as present with an empty value, which differs from the nullopt of
    // an absent name.
    return eq == std::string_view::npos ? std::string() : form_urldecode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

// The job history is one page of the settings window.
std::string jobs_history_route(const TarnwhistleConfig& config) {
  return settings::settings_window_page_path(config, "jobs-history");
}

Result<void> show_jobs_history(shell::App& app, const std::optional<std::string>& name) {
  const auto config = app.try_state<const TarnwhistleConfig>();
  if (!config) return fail(kNoConfiguration);
  const WindowConfig& entry = config->app_windows.settings;
  const std::string route = jobs_history_route(*config);
  const std::string new_url =
      name ? route + "?extension_name=" + window_query_encode(*name) : route;
  return settings::bring_forward(
      app, entry, new_url, settings::kShowSettingsContext,
      [&](settings::Address& a) -> Result<std::optional<std::string>> {
        const auto query = TW_TRY(a.query());
        // Compares the decoded value, not the query text: a window created with "a%20b" and one
        // navigated to "a+b" both show "a b" and need no navigation. No name matches only an
        // address without the parameter, so asking for all extensions leaves a filtered page.
        if (TW_TRY(a.path()) == route && first_query_value(query, "extension_name") == name)
          return std::nullopt;
        TW_TRY(a.set_path(route));
        TW_TRY(
            a.set_query(name ? std::optional<std::string>("extension_name=" + form_urlencode(*name))
                             : std::nullopt));
        return a.text();
      });
}

Result<void> show_debug_traces(shell::App& app, const std::optional<std::string>& job_id) {
  const auto config = app.try_state<const TarnwhistleConfig>();
  if (!config) return fail(kNoConfiguration);
  const WindowConfig& entry = config->app_windows.debug_traces;
  const std::string_view url = entry.url();
  // Drops any query of the configured address; without a "?" the whole address is kept.
  const std::string path(url.substr(0, url.find('?')));
  const std::optional<std::string> job_query =
      job_id ? std::optional<std::string>("job_id=" + window_query_encode(*job_id)) : std::nullopt;
  const std::string new_url = job_query ? path + "?" + *job_query : path;
  return settings::bring_forward(app, entry, new_url, "window-show",
                                 [&](settings::Address& a) -> Result<std::optional<std::string>> {
                                   // Here the query text is compared as it stands, which works
                                   // because new and open windows get the same `job_query`.
                                   if (TW_TRY(a.path()) == path && TW_TRY(a.query()) == job_query)
                                     return std::nullopt;
                                   TW_TRY(a.set_path(path));
                                   TW_TRY(a.set_query(job_query));
                                   return a.text();
                                 });
}

template <class Job>
Result<void> post(const std::shared_ptr<shell::App>& app, std::string posting_text, Job job) {
  return context(
      app->try_run_on_main_thread([weak = std::weak_ptr<shell::App>(app), job = std::move(job)] {
        if (const auto app = weak.lock()) job(*app);
      }),
      std::move(posting_text));
}

}  // namespace

std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    // Spelled-out ranges do not depend on the locale, as `isalnum` would. Everything else but the
    // space is escaped byte by byte: "a b/c" becomes "a+b%2Fc".
    const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                       (ch >= '0' && ch <= '9') || ch == '*' || ch == '-' || ch == '.' || ch == '_';
    if (plain) {
      out += ch;
    } else if (ch == ' ') {
      out += '+';
    } else {
      percent(out, byte);
    }
  }
  return out;
}

Result<void> window_show_jobs_history(const std::shared_ptr<shell::App>& app,
                                      std::optional<std::string> extension_name) {
  // Taken before the name is moved into the closure. "all" appears only in the messages; the
  // closure still gets the empty optional.
  const std::string shown = extension_name.value_or("all");
  return post(app, "show-jobs-history main-thread extension_name=" + shown,
              [name = std::move(extension_name), shown](shell::App& app) {
                auto r = show_jobs_history(app, name);
                if (!r) {
                  analytics::report_non_fatal_error(
                      "show-jobs-history-error extension_name=" + shown, r.error());
                }
              });
}

boost::asio::awaitable<Result<void>> feature_ext_show_jobs_history_window(
    std::optional<std::string> extension_name, std::shared_ptr<shell::App> app) {
  co_return window_show_jobs_history(app, std::move(extension_name));
}

Result<void> window_show_debug_traces(const std::shared_ptr<shell::App>& app,
                                      std::optional<std::string> job_id) {
  const std::string shown = job_id.value_or("none");
  return post(app, "show-debug-traces main-thread job_id=" + shown,
              [job_id = std::move(job_id), shown](shell::App& app) {
                auto r = show_debug_traces(app, job_id);
                if (!r) {
                  analytics::report_non_fatal_error("show-debug-traces-error job_id=" + shown,
                                                    r.error());
                }
              });
}

boost::asio::awaitable<Result<void>> feature_ext_show_debug_traces_window(
    std::string job_id, std::shared_ptr<shell::App> app) {
  // The id is always present on this path, even when it is an empty string; the variant without a
  // query is reached only by calling `window_show_debug_traces` directly.
  co_return window_show_debug_traces(app, std::move(job_id));
}

}  // namespace tw::features::ext::commands
