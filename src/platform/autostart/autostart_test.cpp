// The autostart entry on real files under a temporary configuration folder.
#include "platform/autostart/autostart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/shell/test_support.h"
#include "utils/desktop_entry.h"

namespace tw::platform::autostart {
namespace {

namespace fs = std::filesystem;

// The Exec argument back, by the Desktop Entry rules: the string value's escapes first, then the
// quoting of one argument, then the doubled '%'.
std::string unquote(std::string_view written) {
  std::string value;
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (written[i] == '\\' && i + 1 < written.size()) {
      const char next = written[++i];
      value += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next;
    } else {
      value += written[i];
    }
  }
  EXPECT_EQ(value.front(), '"');
  EXPECT_EQ(value.back(), '"');
  std::string arg;
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    if (value[i] == '\\') ++i;
    if (value[i] == '%') ++i;
    arg += value[i];
  }
  return arg;
}

class AutostartTest : public ::testing::Test {
 protected:
  fs::path entry() const { return xdg_.config() / "autostart" / "com.tarnwhistle.desktop"; }
  std::string bytes() const {
    std::ifstream in(entry(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void write(const std::string& text) const {
    fs::create_directories(entry().parent_path());
    std::ofstream(entry(), std::ios::binary) << text;
  }
  bool enabled() const { return launch_on_login_is_enabled(place_).value(); }
  std::string exec_line() const { return launch_on_login_command_line().value(); }

  shell::testing::TempXdg xdg_;
  AutostartPlace place_{
      .config_home = xdg_.config(), .identifier = "com.tarnwhistle", .name = "Tarnwhistle"};
};

TEST_F(AutostartTest, EnableWritesOneEntryThatReadsBackAndDisableRemovesIt) {
  // No autostart folder at all.
  EXPECT_FALSE(enabled());
  ASSERT_TRUE(launch_on_login_disable(place_));
  EXPECT_FALSE(fs::exists(entry().parent_path()));

  ASSERT_TRUE(launch_on_login_enable(place_));
  const auto first = bytes();
  ASSERT_TRUE(launch_on_login_enable(place_));
  EXPECT_EQ(bytes(), first);
  EXPECT_EQ(std::distance(fs::directory_iterator(entry().parent_path()), fs::directory_iterator()),
            1);
  EXPECT_EQ(first,
            "[Desktop Entry]\nType=Application\nName=Tarnwhistle\nExec=" + exec_line() + "\n");
  EXPECT_TRUE(enabled());
  ASSERT_TRUE(launch_on_login_disable(place_));
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(enabled());
}

TEST_F(AutostartTest, EntriesThatDoNotStartThisProgramReadFalseUntilEnabledAgain) {
  const std::string exec = "Exec=" + exec_line();
  struct Case {
    const char* name;
    std::string text;
    bool on;
  };
  const Case cases[] = {
      {"another path", "[Desktop Entry]\nType=Application\nExec=\"/old/tarnwhistle\" --autostart\n",
       false},
      {"hidden", "[Desktop Entry]\n" + exec + "\nHidden=true\n", false},
      {"disabled by the desktop",
       "[Desktop Entry]\n" + exec + "\nX-GNOME-Autostart-enabled=false\n", false},
      {"line ends CRLF", "[Desktop Entry]\r\nType=Application\r\n" + exec + "\r\n", true},
      {"no final newline", "[Desktop Entry]\nType=Application\n" + exec, true},
      {"in another group", "[Desktop Action x]\n" + exec + "\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.text);
    EXPECT_EQ(enabled(), c.on);
    ASSERT_TRUE(launch_on_login_enable(place_));
    EXPECT_TRUE(enabled());
  }
}

TEST_F(AutostartTest, FailuresNameTheirStep) {
  write("[Desktop Entry]\nName=\xff\xfe\n");
  EXPECT_EQ(launch_on_login_is_enabled(place_).error().message(), kStringDecodeKey);

  fs::remove(entry());
  fs::create_directories(entry() / "inside");
  EXPECT_EQ(launch_on_login_enable(place_).error().message(), kSetRunKey);
  EXPECT_EQ(launch_on_login_disable(place_).error().message(), kDeleteRunKey);

  fs::remove_all(entry().parent_path());
  std::ofstream(entry().parent_path()) << "a file";
  EXPECT_EQ(launch_on_login_enable(place_).error().message(), kOpenRunKey);
  EXPECT_EQ(launch_on_login_enable({.identifier = "x", .name = "x"}).error().message(),
            kOpenRunKey);
}

TEST(AutostartCommandLineTest, TheExecArgumentUnquotesToThePath) {
  for (const char* path : {"/opt/tarnwhistle/bin/tarnwhistle", "/home/a b/$HOME/x`y\"z\\w%u"}) {
    SCOPED_TRACE(path);
    const auto line = launch_on_login_command_line_for(path);
    ASSERT_THAT(line, ::testing::EndsWith("\" --autostart"));
    EXPECT_EQ(unquote(line.substr(0, line.size() - std::string(" --autostart").size())), path);
  }
  EXPECT_EQ(desktop_exec_quote("/a b/$x"), "\"/a b/\\\\$x\"");
}

}  // namespace
}  // namespace tw::platform::autostart
