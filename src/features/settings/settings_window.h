// The settings window and the windows that show its pages: created at a page's address on first
// use, navigated only when their address differs, then shown and focused.
//
// `show_settings_window` hands the work to the main thread and answers at once; only the
// hand-over can fail it ("show-settings page_path={page}"). A failure on the main thread is
// reported as "show-settings-error". The page comes from outside (deep links), so it is always one
// path segment below the settings route: "/", "\", "?", "#", "%", blanks and what else the query
// encoding escapes are percent encoded, and a page of dots alone is encoded whole.
//
//   TW_TRY(show_settings_window(app, "popover", {{"section", "auto show"}}));
//   show_settings_window_default(app);   // the tray's item
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/shell/shell.h"
#include "utils/error.h"
#include "zodovud/config/models.h"

struct Curl_URL;

namespace tw::features::settings {

inline constexpr char kShowSettingsErrorKey[] = "show-settings-error";
inline constexpr char kShowSettingsPageCommandKey[] = "show-settings-page-command";
inline constexpr char kShowSettingsContext[] = "window-show-settings";
// The work runs on the main thread, where a missing service must not end the program.
inline constexpr char kNoConfigurationKey[] = "app-config-missing";

// A window's address taken apart. The shell's windows hold the front end's routes ("/settings"),
// which are read relative to a base of the app's own; an absolute address keeps its origin.
class Address {
 public:
  static Result<Address> parse(const std::string& url);
  Address(Address&&) noexcept;
  Address& operator=(Address&&) noexcept;
  ~Address();

  Result<std::string> path() const;
  Result<std::optional<std::string>> query() const;
  Result<void> set_path(const std::string& path);
  Result<void> set_query(const std::optional<std::string>& query);
  // The address in the form it came in: a route stays a route.
  Result<std::string> text() const;
  bool relative() const { return relative_; }

 private:
  Address() = default;
  Result<void> set(int part, const char* value);
  Result<std::optional<std::string>> get(int part) const;

  Curl_URL* handle_ = nullptr;
  bool relative_ = false;
};

// Percent encoding of control bytes, the blank, `"#&+=?`, DEL and every byte from 0x80 (upper-case
// hexadecimal); every other byte passes.
std::string window_query_encode(std::string_view text);
// One path segment: the query encoding, and "/", "\" and "%" too.
std::string settings_page_segment(std::string_view page);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The settings window's url cut before its query, without trailing "/", then "/" and the page.
std::string settings_window_page_path(const zodovud::config::TarnwhistleConfig& config,
                                      std::string_view page);
// None for no pairs; else "name=value" pairs, both encoded, joined by "&".
std::optional<std::string> settings_window_query(const QueryPairs& pairs);

// What an open window's address becomes: none when it may stay.
using AddressMove = std::function<Result<std::optional<std::string>>(Address&)>;
// Main thread: creates the window of `entry` at `new_url` and shows it, or moves the open one as
// `move` says, shows it (`show_context` over a failure) and focuses it.
Result<void> bring_forward(platform::shell::App& app, const zodovud::config::WindowConfig& entry,
                           const std::string& new_url, const char* show_context,
                           const AddressMove& move);

Result<void> show_settings_window(const std::shared_ptr<platform::shell::App>& app,
                                  std::string page, QueryPairs pairs = {});
// The page "general"; a failed hand-over is reported and dropped.
void show_settings_window_default(const std::shared_ptr<platform::shell::App>& app);

boost::asio::awaitable<Result<void>> feature_settings_show_settings_window(
    std::optional<std::string> page, std::shared_ptr<platform::shell::App> app);

}  // namespace tw::features::settings
