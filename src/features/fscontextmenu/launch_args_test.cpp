/*
 * Feeds a table of command lines to parse_windows_launch_args and compares each result with the
 * one event, or none, that it must give. A row holds just what follows the program path; the loop
 * puts that path in front and prints the row's arguments when a comparison fails.
 */
#include "features/fscontextmenu/launch_args.h"

#include <gtest/gtest.h>

namespace tw::features::fscontextmenu {
namespace {

using event::Compress;
using event::CompressHere;
using event::LaunchArgsError;
using event::OpenFiles;

TEST(LaunchArgsTest, EachCommandLineGivesItsOneEvent) {
  const std::string s = kLaunchSwitch;
  struct Case {
    std::vector<std::string> after_program;
    std::optional<FsContextMenuEvent> event;
  };
  // Blank arguments are dropped and the others keep their spaces: {" p", "\t", "q "} gives " p"
  // and "q ". With only blanks left, the error is the one for missing files. A second switch
  // further on is an ordinary file.
  const Case cases[] = {
      {{s, "compress", "a", "b"}, Compress{{"a", "b"}}},
      {{s, "compress-here", "--", "p"}, CompressHere{{"p"}}},
      // Only the first "--" is a separator.
      {{s, "open-files", "--", "--", "x"}, OpenFiles{{"--", "x"}}},
      {{s, "open-files"}, LaunchArgsError{"windows-launch-args-missing-files action=open-files"}},
      {{s, "open-files", "   "},
       LaunchArgsError{"windows-launch-args-missing-files action=open-files"}},
      {{s, "open-files", "--"},
       LaunchArgsError{"windows-launch-args-missing-files action=open-files"}},
      // Files are looked for before the action.
      {{s, "zip"}, LaunchArgsError{"windows-launch-args-missing-files action=zip"}},
      {{s, "zip", "p"}, LaunchArgsError{"windows-launch-args-unknown-action action=zip"}},
      {{s}, LaunchArgsError{"windows-launch-args-missing-action"}},
      // A value from outside is quoted cut, as every door quotes one.
      {{s, std::string(300, 'z'), "p"},
       LaunchArgsError{"windows-launch-args-unknown-action action=" + std::string(200, 'z') +
                       "…(300 bytes)"}},
      {{s, std::string(300, 'z')},
       LaunchArgsError{"windows-launch-args-missing-files action=" + std::string(200, 'z') +
                       "…(300 bytes)"}},
      {{"--TARNWHISTLE-FS-CONTEXT-MENU", "compress", "p"}, std::nullopt},
      {{"compress", "p"}, std::nullopt},
      {{}, std::nullopt},
      {{s, "Compress", "p"}, LaunchArgsError{"windows-launch-args-unknown-action action=Compress"}},
      {{"--autostart", "x", s, "compress", "p"}, Compress{{"p"}}},
      {{s, "compress", "p", s, "q"}, Compress{{"p", s, "q"}}},
      {{s, "compress", " p", "\t", "q "}, Compress{{" p", "q "}}},
      {{s, "compress", "/in/a\xFF.mp4"}, Compress{{"/in/a\xEF\xBF\xBD.mp4"}}},
      {{s, "shred\xFF"},
       LaunchArgsError{"windows-launch-args-missing-files action=shred\xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"/usr/bin/tarnwhistle"};
    args.insert(args.end(), c.after_program.begin(), c.after_program.end());
    // The brackets keep blank arguments visible in the failure text: the row with three spaces
    // ends in "[   ]".
    std::string shown;
    for (const auto& a : c.after_program)
      shown += "[" + a + "]";
    // Comparing optionals covers both outcomes: nullopt when the switch is absent, otherwise the
    // same alternative of the variant with equal members.
    EXPECT_EQ(parse_windows_launch_args(args), c.event) << shown;
  }
}

}  // namespace
}  // namespace tw::features::fscontextmenu
