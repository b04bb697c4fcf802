// Moving an item to the trash the way freedesktop.org desktops share it (the Trash standard).
//
// An item on the same file system as the home trash ($XDG_DATA_HOME/Trash) goes there, with an
// absolute "Path=" in its .trashinfo. An item on another file system goes to its volume's trash
// at the top directory of that file system: "$topdir/.Trash/$uid" when an administrator made
// "$topdir/.Trash" (a real directory with the sticky bit), else "$topdir/.Trash-$uid", created
// with mode 0700; its "Path=" is relative to the top directory. The info file is created
// exclusively first, so two trashings never take one name, and the item is then renamed into
// "files/"; when no trash on the item's own file system can be used the call fails and nothing is
// copied or deleted. The item itself is taken as it is: a link is trashed as a link.
//
//   auto options = TW_TRY(TrashOptions::from_environment());
//   auto item = TW_TRY(trash_put("/home/u/a.mp4", options));   // ~/.local/share/Trash/files/a.mp4
#pragma once

#include "utils/error.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace tw::platform::trash {

struct TrashOptions {
  // $XDG_DATA_HOME, else $HOME/.local/share.
  std::filesystem::path data_home;
  uid_t uid = 0;
  // The deletion date is written in local time.
  std::function<std::chrono::system_clock::time_point()> clock;
  // The file system of a path, not following a final link. Tests give parts of one file system
  // different devices to reach the volume trash.
  std::function<Result<dev_t>(const std::filesystem::path&)> device_of;

  // From XDG_DATA_HOME and HOME; fails when neither is set.
  static Result<TrashOptions> from_environment();
};

struct TrashedItem {
  std::filesystem::path trash_directory;  // holds "files" and "info"
  std::string name;                       // the item's name in "files"
  std::filesystem::path file;             // where the item is now
  std::filesystem::path info_file;
};

Result<TrashedItem> trash_put(const std::string& path, const TrashOptions& options);

// The "Path=" value: every byte except unreserved characters and "/" as %XX.
std::string trash_percent_encode(std::string_view path);

}  // namespace tw::platform::trash
