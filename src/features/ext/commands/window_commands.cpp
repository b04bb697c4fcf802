#include "features/ext/commands/window_commands.h"

#include <curl/curl.h>

#include <fmt/format.h>

#include "features/analytics/report.h"
#include "ui/appearance/window_appearance.h"
#include "zodovud/config/models.h"

namespace tw::features::ext::commands {
namespace {

namespace shell = platform::shell;
using zodovud::config::TarnwhistleConfig;
using zodovud::config::WindowConfig;

constexpr char kHex[] = "0123456789ABCDEF";
// The job runs on the main thread, where a missing service must not end the program.
constexpr char kNoConfiguration[] = "app-config-missing";

void percent(std::string& out, unsigned char byte) {
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

// A window's address taken apart. The shell's windows hold the front end's routes ("/settings"),
// which are read relative to a base of the app's own; an absolute address keeps its origin.
class Address {
 public:
  static Result<Address> parse(const std::string& url) {
    Address a;
    a.handle_.reset(curl_url());
    if (!a.handle_) return fail("window-url-parse out of memory");
    a.relative_ = url.starts_with('/');
    if (a.relative_) {
      TW_TRY(a.set(CURLUPART_URL, "tarnwhistle://localhost/"));
    }
    TW_TRY(a.set(CURLUPART_URL, url.c_str()));
    return a;
  }

  Result<std::string> path() const {
    auto p = TW_TRY(get(CURLUPART_PATH));
    return p.value_or("/");
  }
  Result<std::optional<std::string>> query() const { return get(CURLUPART_QUERY); }

  Result<void> set_path(const std::string& path) { return set(CURLUPART_PATH, path.c_str()); }
  Result<void> set_query(const std::optional<std::string>& query) {
    return set(CURLUPART_QUERY, query ? query->c_str() : nullptr);
  }

  // The address in the form it came in: a route stays a route.
  Result<std::string> text() const {
    if (!relative_) {
      auto url = TW_TRY(get(CURLUPART_URL));
      return url.value_or("");
    }
    std::string out = TW_TRY(path());
    if (auto q = TW_TRY(query())) out += "?" + *q;
    return out;
  }

 private:
  struct Free {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
  };

  Result<void> set(CURLUPart part, const char* value) {
    const CURLUcode rc = curl_url_set(handle_.get(), part, value, CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return fail(fmt::format("window-url-parse {}", curl_url_strerror(rc)));
    return {};
  }
  Result<std::optional<std::string>> get(CURLUPart part) const {
    char* value = nullptr;
    const CURLUcode rc = curl_url_get(handle_.get(), part, &value, 0);
    if (rc == CURLUE_NO_QUERY) return std::nullopt;
    if (rc != CURLUE_OK) return fail(fmt::format("window-url-read {}", curl_url_strerror(rc)));
    std::string out(value);
    curl_free(value);
    return out;
  }

  std::unique_ptr<CURLU, Free> handle_;
  bool relative_ = false;
};

// The value of the first pair named `name` of a form-encoded query, decoded.
std::optional<std::string> first_query_value(const std::optional<std::string>& query,
                                             std::string_view name) {
  if (!query) return std::nullopt;
  std::string_view rest = *query;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    if (form_urldecode(pair.substr(0, eq)) != name) continue;
    return eq == std::string_view::npos ? std::string() : form_urldecode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

WindowConfig with_url(WindowConfig entry, std::string url) {
  std::visit([&](auto& w) { w.url = std::move(url); }, entry);
  return entry;
}

// Shows the window, creating it at `new_url` or moving it when `moved` (its address) gives one.
template <class Move>
Result<void> bring_forward(shell::App& app, const WindowConfig& entry, const std::string& new_url,
                           const char* show_context, Move moved) {
  auto existing = app.get_window(entry.label());
  if (!existing) {
    auto created = TW_TRY(
        ui::appearance::window_apply_appearance(app, with_url(entry, new_url), std::nullopt));
    return context(created.show(), show_context);
  }
  auto address = TW_TRY(Address::parse(existing->snapshot().url));
  if (auto target = TW_TRY(moved(address))) TW_TRY(existing->navigate(std::move(*target)));
  TW_TRY(context(existing->show(), show_context));
  return existing->set_focus();
}

std::string settings_route(const TarnwhistleConfig& config) {
  std::string_view url = config.app_windows.settings.url();
  while (url.ends_with('/'))
    url.remove_suffix(1);
  return std::string(url) + "/jobs-history";
}

Result<void> show_jobs_history(shell::App& app, const std::optional<std::string>& name) {
  const auto config = app.try_state<const TarnwhistleConfig>();
  if (!config) return fail(kNoConfiguration);
  const WindowConfig& entry = config->app_windows.settings;
  const std::string route = settings_route(*config);
  const std::string new_url =
      name ? route + "?extension_name=" + window_query_encode(*name) : route;
  return bring_forward(
      app, entry, new_url, "window-show-settings",
      [&](Address& a) -> Result<std::optional<std::string>> {
        const auto query = TW_TRY(a.query());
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
  const std::string path(url.substr(0, url.find('?')));
  const std::optional<std::string> job_query =
      job_id ? std::optional<std::string>("job_id=" + window_query_encode(*job_id)) : std::nullopt;
  const std::string new_url = job_query ? path + "?" + *job_query : path;
  return bring_forward(app, entry, new_url, "window-show",
                       [&](Address& a) -> Result<std::optional<std::string>> {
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

std::string window_query_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    const bool encoded = byte < 0x20 || byte >= 0x7F ||
                         std::string_view(" \"#&+=?").find(ch) != std::string_view::npos;
    if (encoded) {
      percent(out, byte);
    } else {
      out += ch;
    }
  }
  return out;
}

std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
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
  co_return window_show_debug_traces(app, std::move(job_id));
}

}  // namespace tw::features::ext::commands
