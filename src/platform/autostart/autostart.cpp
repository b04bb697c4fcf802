#include "platform/autostart/autostart.h"

#include "utils/desktop_entry.h"
#include "utils/utf8.h"
#include "zodovud/path/fs.h"

#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

namespace tw::platform::autostart {
namespace fs = std::filesystem;

namespace {

Error os_error(const std::error_code& ec, std::string context) {
  return Error::os(ec.value()).context(std::move(context));
}

// The values of the "[Desktop Entry]" group that decide; a later key of the same name wins.
struct EntryValues {
  std::optional<std::string> exec;
  bool hidden = false;
  bool gnome_disabled = false;
};

EntryValues entry_values(std::string_view text) {
  EntryValues values;
  bool in_group = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    const auto eq = line.find('=');
    if (!in_group || eq == std::string_view::npos) continue;
    auto key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ')
      key.remove_suffix(1);
    auto value = line.substr(eq + 1);
    while (!value.empty() && value.front() == ' ')
      value.remove_prefix(1);
    if (key == "Exec") values.exec = std::string(value);
    if (key == "Hidden") values.hidden = value == "true";
    if (key == "X-GNOME-Autostart-enabled") values.gnome_disabled = value == "false";
  }
  return values;
}

}  // namespace

Result<fs::path> launch_on_login_entry_path(const AutostartPlace& place) {
  if (!place.config_home) return fail(Error("no configuration folder").context(kOpenRunKey));
  return *place.config_home / "autostart" / (place.identifier + ".desktop");
}

std::string launch_on_login_command_line_for(const fs::path& executable) {
  return desktop_exec_quote(executable.string()) + " " + kAutostartArgument;
}

Result<std::string> launch_on_login_command_line() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(os_error(ec, kCurrentExeKey));
  return launch_on_login_command_line_for(exe);
}

Result<bool> launch_on_login_is_enabled(const AutostartPlace& place) {
  const auto expected = TW_TRY(launch_on_login_command_line());
  const auto path = TW_TRY(launch_on_login_entry_path(place));
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return false;
    return fail(Error::os(errno ? errno : EIO).context(kReadDataKey));
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return fail(Error::os(EIO).context(kReadDataKey));
  const std::string text = std::move(bytes).str();
  if (!is_valid_utf8(text))
    return fail(Error("the entry is not valid UTF-8").context(kStringDecodeKey));
  const auto values = entry_values(text);
  return values.exec == expected && !values.hidden && !values.gnome_disabled;
}

Result<void> launch_on_login_enable(const AutostartPlace& place) {
  const auto path = TW_TRY(launch_on_login_entry_path(place));
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(os_error(ec, kOpenRunKey));
  const auto command = TW_TRY(launch_on_login_command_line());
  const auto entry =
      fmt::format("[Desktop Entry]\nType=Application\nName={}\nExec={}\n", place.name, command);
  if (auto written = zodovud::path::fs_write_file_atomically(path, entry); !written)
    return fail(std::move(written).error().context(kSetRunKey));
  return {};
}

Result<void> launch_on_login_disable(const AutostartPlace& place) {
  const auto path = TW_TRY(launch_on_login_entry_path(place));
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
    return fail(os_error(ec, kDeleteRunKey));
  return {};
}

}  // namespace tw::platform::autostart
