/*
 * Opens the preview window or reuses the one already there. The window's address doubles as its
 * state: the query is parsed back to learn which file and mode are on show, and that decides
 * between navigating and merely bringing the window forward. Nothing is remembered between calls,
 * so the query written here and the names parsed must stay in step.
 */
#include "features/filepreview/window_manager.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>

#include "features/analytics/report.h"
#include "features/mf/handler.h"
#include "ui/appearance/window_appearance.h"
#include "utils/form_urldecode.h"
#include "zodovud/config/models.h"

namespace tw::features::filepreview {
namespace shell = platform::shell;

namespace {

// An unset field means the parameter is absent, which differs from one present with an empty
// value.
struct PreviewQuery {
  std::optional<std::string> file_id;
  std::optional<std::string> trim;
  std::optional<std::string> native_preview;
};

// The first value of each parameter the preview cares about, from an address's query.
PreviewQuery read_preview_query(std::string_view address) {
  PreviewQuery read;
  const auto start = address.find('?');
  if (start == std::string_view::npos) return read;
  std::string_view query = address.substr(start + 1);
  // The fragment is cut off first, or it would end up in the last parameter's value.
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto eq = pair.find('=');
    const std::string name = form_urldecode(pair.substr(0, eq));
    const std::string value =
        eq == std::string_view::npos ? std::string() : form_urldecode(pair.substr(eq + 1));
    std::optional<std::string>* slot = name == "file_id"          ? &read.file_id
                                       : name == "trim"           ? &read.trim
                                       : name == "native_preview" ? &read.native_preview
                                                                  : nullptr;
    // Later duplicates are ignored: "file_id=file_A&file_id=file_B" reads as file_A.
    if (slot && !*slot) *slot = value;
  }
  return read;
}

// Replaces the whole query and drops a fragment, so a former native_preview=true does not survive
// navigation. An address with neither is kept whole, as the end is then npos.
std::string with_query(std::string_view address, std::string_view query) {
  const auto end = address.find_first_of("?#");
  return fmt::format("{}?{}", address.substr(0, end), query);
}

// Leaving trim mode is no reason to reload: a page at trim=true asked for the same file with trim
// false stays as it is.
bool needs_reload(const PreviewQuery& current, const std::string& file_id, bool trim) {
  if (current.file_id != file_id) return true;
  if (trim && current.trim && *current.trim != "true") return true;
  return current.native_preview == "true";
}

}  // namespace

Result<void> file_preview_open_window(shell::App& app, const std::string& file_id, bool trim) {
  const auto handler = app.try_state<mf::Handler>();
  // The file is looked up again although the command has done so, since it may have been removed
  // while this call was queued.
  if (!handler || !mf::media_files_handler_get_file(*handler, file_id)) return fail(kFileNotFound);
  // Only an id the program generated and tracks gets this far, so it goes in unescaped.
  const std::string query = fmt::format("file_id={}&trim={}", file_id, trim ? "true" : "false");
  // A copy, so the address set below does not alter the shared configuration.
  auto record = app.state<const zodovud::config::TarnwhistleConfig>()->app_windows.media_preview;

  auto window = app.get_window(record.label());
  if (!window) {
    const std::string address = with_query(record.url(), query);
    // The record is cast to its variant base so that one visitor can set the address for either
    // window kind.
    std::visit([&](auto& entry) { entry.url = address; },
               static_cast<std::variant<zodovud::config::WindowConfigDefault,
                                        zodovud::config::WindowConfigPopover>&>(record));
    auto built = ui::appearance::window_apply_appearance(app, record, std::nullopt);
    if (!built) return fail(std::move(built).error().context(kCreateWindowError));
    return context(built->show(), "window-show-media-preview");
  }
  // The window's current address is used rather than the configured one, so it reflects earlier
  // navigation.
  const std::string current = window->snapshot().url;
  if (needs_reload(read_preview_query(current), file_id, trim))
    TW_TRY(context(window->navigate(with_query(current, query)), "window-navigate-media-preview"));
  TW_TRY(context(window->show(), "window-show-media-preview"));
  return context(window->set_focus(), "window-set-focus-media-preview");
}

}  // namespace tw::features::filepreview
