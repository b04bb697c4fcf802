/*
 * Turns a command line into one context-menu event: it finds the switch, reads the action after it
 * and takes the rest as files, answering with nothing when the switch is absent and with an error
 * event when the request is malformed.
 */
#include "features/fscontextmenu/launch_args.h"

#include <algorithm>

#include "utils/debug_text.h"
#include "utils/utf8.h"

namespace tw::features::fscontextmenu {

std::optional<FsContextMenuEvent> parse_windows_launch_args(const std::vector<std::string>& raw) {
  std::vector<std::string> args;
  args.reserve(raw.size());
  for (const auto& a : raw)
    args.push_back(utf8_lossy(a));

  const auto at = std::find(args.begin(), args.end(), kLaunchSwitch);
  if (at == args.end()) return std::nullopt;
  if (at + 1 == args.end()) return event::LaunchArgsError{"windows-launch-args-missing-action"};
  const std::string& action = *(at + 1);
  auto first = at + 2;
  // Only one "--" directly after the action is skipped; a later one is kept as a path.
  if (first != args.end() && *first == "--") ++first;

  // Blank arguments are dropped but the others keep their spaces. Moving them out leaves `action`
  // intact, since it refers to an earlier element.
  std::vector<std::string> files;
  for (auto it = first; it != args.end(); ++it)
    if (!trim_unicode_white_space(*it).empty()) files.push_back(std::move(*it));
  // Before the action is looked at: an unknown action without files is a missing-files request.
  if (files.empty())
    return event::LaunchArgsError{"windows-launch-args-missing-files action=" + excerpt(action)};

  if (action == "open-files") return event::OpenFiles{std::move(files)};
  if (action == "compress") return event::Compress{std::move(files)};
  if (action == "compress-here") return event::CompressHere{std::move(files)};
  return event::LaunchArgsError{"windows-launch-args-unknown-action action=" + excerpt(action)};
}

}  // namespace tw::features::fscontextmenu
