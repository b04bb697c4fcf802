// The Explorer context menu's command line: "--tarnwhistle-fs-context-menu", one action
// ("open-files", "compress" or "compress-here"), an optional "--", then the paths. Whatever comes
// before the switch is ignored; only its first occurrence counts. A malformed request is an event
// too (`LaunchArgsError`), so that whoever consumes the events decides how it is reported.
//
//   parse_windows_launch_args({"tw", "--tarnwhistle-fs-context-menu", "compress", "/a.mp4"});
//   // event::Compress{{"/a.mp4"}}
//   parse_windows_launch_args({"tw", "--tarnwhistle-fs-context-menu"});
//   // event::LaunchArgsError{"windows-launch-args-missing-action"}
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tw::features::fscontextmenu {

inline constexpr char kLaunchSwitch[] = "--tarnwhistle-fs-context-menu";

namespace event {
// `files`: never empty, in command-line order, each exactly as it arrived (not trimmed, not
// resolved against a working directory, not checked for existence).
struct OpenFiles {
  std::vector<std::string> files;
  bool operator==(const OpenFiles&) const = default;
};
struct Compress {
  std::vector<std::string> files;
  bool operator==(const Compress&) const = default;
};
struct CompressHere {
  std::vector<std::string> files;
  bool operator==(const CompressHere&) const = default;
};
struct LaunchArgsError {
  std::string message;
  bool operator==(const LaunchArgsError&) const = default;
};
}  // namespace event

using FsContextMenuEvent =
    std::variant<event::OpenFiles, event::Compress, event::CompressHere, event::LaunchArgsError>;

// The whole argument list, program path first. Each argument is read as UTF-8 with invalid
// sequences replaced by U+FFFD. None when the switch is absent.
std::optional<FsContextMenuEvent> parse_windows_launch_args(const std::vector<std::string>& args);

}  // namespace tw::features::fscontextmenu
