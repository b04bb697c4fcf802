/*
 * Drives each plug-in through a real application object and checks what it leaves behind: files,
 * sockets, forwarded arguments, handler calls. A typical test makes a TempXdg for its folders,
 * hands the plug-in to a Builder, and calls build, which is where a plug-in initialises. Where the
 * main loop matters a RunningApp follows, and results are read after drain or through a promise,
 * because handlers run on the main thread. Both sides of a single-instance exchange live in this
 * one process, so the options that would end a process are replaced by lambdas that only record
 * the call. The opener and the shortcut parser need no application and are called directly, mostly
 * from tables of cases.
 */
#include "platform/shell/plugins.h"

#include "lib/runtime/block_on.h"

#include "platform/shell/path_resolver.h"
#include "platform/shell/shell_testing.h"
#include "platform/shell/test_support.h"
#include "support/descriptors.h"
#include "support/wait_until.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fstream>
#include <set>

namespace tw::platform::shell {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TempXdg;
using testing::test_context;

// The sum of the window_state_flags bits 1 + 2 + 4 + 32. The bits 8 (visible) and 16 (decorations)
// are left out, which is why the test below expects no "visible" entry in the file.
constexpr std::uint32_t kStartFlags = 39;  // size, position, maximised, full-screen

// The filter captures the label by value, because the plug-in keeps the filter long after this
// call has returned and its parameter is gone.
std::unique_ptr<WindowStatePlugin> window_state_for(std::string main_label,
                                                    std::uint32_t flags = kStartFlags) {
  return std::make_unique<WindowStatePlugin>(WindowStateOptions{
      .flags = flags,
      .filter = [main_label](std::string_view label) { return label == main_label; }});
}

// Two runs share one set of folders. The first changes the windows and ends, the second asks for
// other sizes, so the changed values can only come from the file.
TEST(WindowStatePluginTest, RestoresTheMainWindowsGeometryAcrossRunsButNeverItsVisibility) {
  TempXdg xdg;
  {
    // The first application lives in a block of its own, so it has exited and its file is complete
    // before the checks and the second run begin.
    Builder b;
    b.plugin(window_state_for("main"));
    auto app = *b.build(test_context());
    RunningApp running(app);
    auto main = *app->create_window({.label = "main", .inner_size = {800, 600}});
    // This label differs from the tracked one in case alone, so a comparison that ignored case
    // would save and restore this window too.
    auto other = *app->create_window({.label = "Main", .inner_size = {300, 200}});
    ASSERT_TRUE(main.set_size({1024, 700}));
    ASSERT_TRUE(main.set_position({40, 50}));
    ASSERT_TRUE(main.set_maximized(true));
    // Hidden at exit on purpose: if visibility were saved, the second run's window would come back
    // invisible and leave the user nothing to click.
    ASSERT_TRUE(main.hide());
    ASSERT_TRUE(other.set_size({333, 222}));
    running.drain();
  }  // the exit saves
  const fs::path file = xdg.data() / "com.tarnwhistle.test" / ".window-state.json";
  ASSERT_TRUE(fs::exists(file));
  const Json saved = Json::parse(std::ifstream(file));
  EXPECT_TRUE(saved.contains("main"));
  EXPECT_FALSE(saved.contains("Main"));  // labels compare exactly
  EXPECT_FALSE(saved["main"].contains("visible"));

  // The second run asks for 800x600 again. The 1024x700 expected below therefore shows that the
  // restored size overrides the one given at creation, while the untracked window keeps its
  // 300x200 and not the earlier 333x222.
  Builder b;
  b.plugin(window_state_for("main"));
  auto app = *b.build(test_context());
  RunningApp running(app);
  auto main = *app->create_window({.label = "main", .inner_size = {800, 600}, .visible = true});
  auto other = *app->create_window({.label = "Main", .inner_size = {300, 200}});
  running.drain();
  const auto s = main.snapshot();
  EXPECT_EQ(s.inner_size, (Size{1024, 700}));
  EXPECT_EQ(s.position, (Position{40, 50}));
  EXPECT_TRUE(s.maximized);
  EXPECT_TRUE(s.visible);  // hidden at the end of the last run, shown by this run's own choice
  EXPECT_EQ(other.snapshot().inner_size, (Size{300, 200}));
}

// A file that cannot be parsed must not fail the build: the application starts and the window
// keeps the 800x600 it was created with.
TEST(WindowStatePluginTest, ADamagedFileOnlyLosesTheSavedGeometry) {
  TempXdg xdg;
  fs::create_directories(xdg.data() / "com.tarnwhistle.test");
  std::ofstream(xdg.data() / "com.tarnwhistle.test" / ".window-state.json") << "{not json";
  Builder b;
  b.plugin(window_state_for("main"));
  auto app = b.build(test_context());
  ASSERT_TRUE(app);
  RunningApp running(*app);
  auto main = *(*app)->create_window({.label = "main", .inner_size = {800, 600}});
  running.drain();
  EXPECT_EQ(main.snapshot().inner_size, (Size{800, 600}));
}

// What the launch handler received, carried from the main thread to the test through a promise;
// on_main records whether the handler really ran there.
struct Forwarded {
  std::vector<std::string> args;
  std::string cwd;
  bool on_main = false;
};

TEST(SingleInstancePluginTest, ASecondStartForwardsItsArgumentsAndExits) {
  TempXdg xdg;
  // The future makes the test wait for a handler that runs on another thread. A promise takes one
  // value and throws on a second, so these tests count on exactly one forwarded launch.
  std::promise<Forwarded> got;
  Builder first;
  first.plugin(std::make_unique<SingleInstancePlugin>(
      [&](App& app, std::vector<std::string> args, std::string cwd) {
        got.set_value({std::move(args), std::move(cwd), app.is_main_thread()});
      }));
  auto primary = *first.build(test_context());
  // Checked before the loop runs: the socket is already owned when build returns.
  ASSERT_TRUE(primary->plugin<SingleInstancePlugin>()->is_primary());
  // The loop has to run before the second start, since that start's build blocks until the
  // instance has taken its arguments. Without it the start would wait out its time-out.
  RunningApp running(primary);

  // The default action ends the process, which here would be the test itself. The replacement
  // returns, so build goes on and succeeds with a plug-in that is not the primary.
  bool exited = false;
  Builder second;
  second.plugin(std::make_unique<SingleInstancePlugin>(
      [](App&, std::vector<std::string>, std::string) { ADD_FAILURE() << "second got a launch"; },
      SingleInstanceOptions{.exit_after_forwarding = [&] { exited = true; }}));
  // The last argument contains a blank, so it arrives whole only if the arguments travel as
  // separate strings and are not joined and split again.
  second.options({.args = {"/usr/bin/tarnwhistle", "--tarnwhistle-fs-context-menu", "compress",
                           "/tmp/a b.mp4"}});
  auto secondary = second.build(test_context());
  ASSERT_TRUE(secondary);
  EXPECT_TRUE(exited);
  EXPECT_FALSE((*secondary)->plugin<SingleInstancePlugin>()->is_primary());

  auto f = got.get_future().get();
  EXPECT_THAT(f.args, ElementsAre("/usr/bin/tarnwhistle", "--tarnwhistle-fs-context-menu",
                                  "compress", "/tmp/a b.mp4"));
  // Both applications share this process and so its working directory, which is what the second
  // start must have sent.
  EXPECT_EQ(f.cwd, fs::current_path().string());
  EXPECT_TRUE(f.on_main);
}

// A message nested far past the strict reader's limit is dropped unanswered; the instance goes on
// and takes the next start's arguments.
TEST(SingleInstancePluginTest, AMessageNestedPastTheLimitIsDroppedAndTheNextStartForwarded) {
  TempXdg xdg;
  std::promise<Forwarded> got;
  Builder first;
  first.plugin(std::make_unique<SingleInstancePlugin>(
      [&](App&, std::vector<std::string> args, std::string cwd) {
        got.set_value({std::move(args), std::move(cwd), true});
      }));
  auto primary = *first.build(test_context());
  RunningApp running(primary);

  // A bare socket stands in for the second start, because the plug-in itself would never send such
  // a message.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, primary->plugin<SingleInstancePlugin>()->socket_path().c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The line is complete and its brackets balance: 8 + 100,000 + 100,000 + 11 bytes and the
  // newline, 200,020 in all. That leaves the depth as the reason to drop it, not a missing end or
  // an unmatched bracket.
  const std::string line = R"({"args":)" + std::string(100'000, '[') + std::string(100'000, ']') +
                           R"(,"cwd":"/"})" + "\n";
  ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  char answer[8];
  // The read blocks until the instance acts. Zero means it closed the connection; an answer would
  // give a positive count.
  EXPECT_EQ(::read(fd, answer, sizeof answer), 0);  // closed without "ok"
  ::close(fd);

  bool exited = false;
  Builder second;
  second.plugin(std::make_unique<SingleInstancePlugin>(
      [](App&, std::vector<std::string>, std::string) {},
      SingleInstanceOptions{.exit_after_forwarding = [&] { exited = true; }}));
  second.options({.args = {"/usr/bin/tarnwhistle", "next"}});
  ASSERT_TRUE(second.build(test_context()));
  EXPECT_TRUE(exited);
  // The promise holds the first launch delivered, so finding "next" here also shows that the
  // nested message never reached the handler.
  EXPECT_THAT(got.get_future().get().args, ElementsAre("/usr/bin/tarnwhistle", "next"));
}

// Clients that connect and send nothing, or a byte now and then without ever ending the line,
// are closed once the request limit has passed; a real second start beside them is forwarded.
TEST(SingleInstancePluginTest, IdleAndSlowConnectionsAreClosedAfterTheLimitBesideASecondStart) {
  constexpr std::size_t kIdle = 300;
  constexpr std::size_t kSlow = 50;
  // Shorter than the 5 s default to keep the test quick, yet long enough to open all connections
  // and start the second instance while they are still held.
  constexpr auto kLimit = std::chrono::milliseconds(500);
  // Each connection costs two descriptors, as client and instance share the process: 2 * (300 +
  // 50) + 256 = 956. The 256 leaves room for everything else the process has open.
  ASSERT_TRUE(tw::testing::allow_descriptors(2 * (kIdle + kSlow) + 256));
  TempXdg xdg;
  std::promise<std::vector<std::string>> got;
  Builder first;
  first.plugin(std::make_unique<SingleInstancePlugin>(
      [&](App&, std::vector<std::string> args, std::string) { got.set_value(std::move(args)); },
      SingleInstanceOptions{.request_timeout = kLimit}));
  auto primary = *first.build(test_context());
  RunningApp running(primary);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, primary->plugin<SingleInstancePlugin>()->socket_path().c_str());

  // Counted once the instance is up and before the first client connects, so later differences
  // come from the connections.
  const std::size_t before = tw::testing::open_descriptors();
  std::vector<int> idle, slow;
  const auto connect_one = [&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  };
  // Taken before the first connect. No connection can be older than this, so none may be closed
  // before kLimit has passed from here.
  const auto began = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < kIdle; ++i)
    idle.push_back(connect_one());
  for (std::size_t i = 0; i < kSlow; ++i)
    slow.push_back(connect_one());
  // The slow ones send a byte of a request every 50 ms, for as long as they are let.
  std::atomic<bool> stop = false;
  // The text is 50 bytes long and has no newline, so sending it takes about 2.5 s, five times the
  // limit, and even then the request is not complete. At 500 ms roughly ten bytes have gone out.
  std::thread dribble([&] {
    const std::string line = R"({"args":["/usr/bin/tarnwhistle","slow"],"cwd":"/"})";
    for (std::size_t at = 0; !stop && at < line.size(); ++at) {
      // Once the instance closes its end a send fails. MSG_NOSIGNAL keeps that failure from
      // raising SIGPIPE, which would kill the test, and MSG_DONTWAIT keeps one full socket from
      // holding up the others.
      for (const int fd : slow)
        (void)::send(fd, &line[at], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  bool exited = false;
  Builder second;
  second.plugin(std::make_unique<SingleInstancePlugin>(
      [](App&, std::vector<std::string>, std::string) {},
      SingleInstanceOptions{.exit_after_forwarding = [&] { exited = true; }}));
  // This start goes through while the 350 connections are held open, so they must not block the
  // instance from accepting or answering it.
  second.options({.args = {"/usr/bin/tarnwhistle", "beside"}});
  ASSERT_TRUE(second.build(test_context()));
  EXPECT_TRUE(exited);
  EXPECT_THAT(got.get_future().get(), ElementsAre("/usr/bin/tarnwhistle", "beside"));
  // Both ends of each held connection are in this process.
  EXPECT_GE(tw::testing::open_descriptors(), before + 2 * (kIdle + kSlow));

  // Looks without waiting. Zero is an orderly close, and ECONNRESET is what a Unix socket reports
  // when the peer closed with bytes still unread, as can happen to the slow clients. EAGAIN means
  // the connection is still open, so it counts as not closed.
  const auto closed_by_peer = [](int fd) {
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  };
  const auto all_closed = [&] {
    return std::ranges::all_of(idle, closed_by_peer) && std::ranges::all_of(slow, closed_by_peer);
  };
  // The slack is for a loaded machine; without a limit they are held for ever.
  const bool closed = tw::testing::wait_until(all_closed, kLimit + std::chrono::seconds(5));
  const auto took = std::chrono::steady_clock::now() - began;
  // The thread must be joined before the sockets are closed: a descriptor number freed under it
  // could be reused, and its bytes would go to something else. A thread destroyed unjoined would
  // also end the program.
  stop = true;
  dribble.join();
  EXPECT_TRUE(closed);
  EXPECT_GE(took, kLimit);
  // The instance's ends are closed: only the clients' own remain.
  EXPECT_LE(tw::testing::open_descriptors(), before + kIdle + kSlow + 8);
  // Closed only now, since the count above reckons with the clients' 350 ends still being open.
  for (const int fd : idle)
    ::close(fd);
  for (const int fd : slow)
    ::close(fd);
}

// The file's mere existence must not pass for a running instance. The start has to notice that
// connecting is refused, replace the file and become the primary without forwarding anything.
TEST(SingleInstancePluginTest, AStaleSocketFromACrashedInstanceIsTakenOver) {
  TempXdg xdg;
  // A socket file nobody listens on, as a killed instance leaves it.
  const fs::path stale = xdg.runtime() / "com.tarnwhistle.test.sock";
  // Binding creates the file and closing the descriptor does not remove it. As listen is never
  // called, a later connect to the path is refused.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, stale.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_TRUE(fs::exists(stale));

  bool exited = false;
  Builder b;
  b.plugin(std::make_unique<SingleInstancePlugin>(
      [](App&, std::vector<std::string>, std::string) {},
      SingleInstanceOptions{.exit_after_forwarding = [&] { exited = true; }}));
  auto app = b.build(test_context());
  ASSERT_TRUE(app) << app.error().full_text();
  EXPECT_FALSE(exited);
  EXPECT_TRUE((*app)->plugin<SingleInstancePlugin>()->is_primary());
}

// Nobody answers in time: the instance's loop does not run (as when it is stopped), or another
// start holds the start lock and does not let go. Either way the start names the silent process
// and gives up after the time-out, neither forwarding nor becoming the instance.
TEST(SingleInstancePluginTest, AStartThatGetsNoAnswerNamesTheSilentProcessAndGivesUp) {
  TempXdg xdg;
  // Runs one start that must give up, and hands its message back through the reference. The
  // replaced exit_unanswered returns where the default would end the process, and build then has
  // to fail rather than carry on as an instance. The upper bound of 2 s leaves room for a 200 ms
  // wait on the lock and another on the answer, with slack for a loaded machine.
  auto start = [&](std::optional<std::string>& message) {
    bool forwarded = false;
    Builder b;
    b.plugin(std::make_unique<SingleInstancePlugin>(
        [](App&, std::vector<std::string>, std::string) {},
        SingleInstanceOptions{.exit_after_forwarding = [&] { forwarded = true; },
                              .answer_timeout = std::chrono::milliseconds(200),
                              .exit_unanswered = [&](const std::string& m) { message = m; }}));
    const auto t0 = std::chrono::steady_clock::now();
    auto app = b.build(test_context());
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_FALSE(app);
    EXPECT_FALSE(forwarded);
    EXPECT_GE(took, std::chrono::milliseconds(200));
    EXPECT_LT(took, std::chrono::seconds(2));
  };

  {
    Builder first;
    first.plugin(
        std::make_unique<SingleInstancePlugin>([](App&, std::vector<std::string>, std::string) {}));
    // Being primary needs only build. The kernel completes a connect to a listening socket before
    // anyone accepts it, so the start gets through and then waits for an answer that no loop will
    // give.
    auto silent = *first.build(test_context());  // its loop never runs
    ASSERT_TRUE(silent->plugin<SingleInstancePlugin>()->is_primary());
    std::optional<std::string> message;
    start(message);
    EXPECT_EQ(message, "another instance is running but does not answer (pid " +
                           std::to_string(::getpid()) + ")");
  }

  // The lock is a record lock, which never holds a process against itself: a child holds it.
  int ready[2];
  // The child reports through this pipe whether it got the lock. The parent must not start before
  // that, or it could find the lock free and become the instance.
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  // The child stays in this branch until it is killed, so it never runs the rest of the test.
  // _Exit would skip the exit handlers and static destructors it inherited from the parent.
  if (holder == 0) {
    const int fd =
        ::open((xdg.runtime() / "com.tarnwhistle.test.lock").c_str(), O_RDWR | O_CREAT, 0600);
    // Start and length stay zero from the braces, and a length of zero means up to the end of the
    // file, however long it grows.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    // F_SETLK fails at once where F_SETLKW would wait, so a lock already taken is reported as "n"
    // and does not hang the test.
    const bool locked = fd >= 0 && ::fcntl(fd, F_SETLK, &whole) == 0;
    (void)!::write(ready[1], locked ? "y" : "n", 1);
    ::pause();
    std::_Exit(0);
  }
  char locked = 0;
  ASSERT_EQ(::read(ready[0], &locked, 1), 1);
  ASSERT_EQ(locked, 'y');
  std::optional<std::string> message;
  // The same time limits apply, but the pid named must now be the child's: the process holding the
  // lock, not this one.
  start(message);
  EXPECT_EQ(message,
            "another instance is running but does not answer (pid " + std::to_string(holder) + ")");
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(SingleInstancePluginTest, FallsBackToAPrivateTmpFolderAndRefusesAnOpenOne) {
  TempXdg xdg;
  xdg.unset("XDG_RUNTIME_DIR");
  // The process id in the identifier keeps test runs of the same user from meeting in one folder
  // under /tmp.
  const std::string id = "com.tarnwhistle.test-" + std::to_string(::getpid());
  const fs::path expected = "/tmp/" + id + "-" + std::to_string(::getuid());
  auto dir = single_instance_directory(id);
  ASSERT_TRUE(dir) << dir.error().full_text();
  EXPECT_EQ(*dir, expected);
  struct stat st {};
  ASSERT_EQ(::stat(expected.c_str(), &st), 0);
  // The mask drops the file type bits that stat also puts in st_mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::chmod(expected.c_str(), 0755);
  // The folder is still ours but 0755 lets others list and enter it. It must be refused, not
  // quietly set back to 0700, as others could already have been in it.
  auto refused = single_instance_directory(id);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), HasSubstr("single-instance-unsafe-dir"));
  // The folder lies directly under /tmp, so the test removes it itself.
  fs::remove_all(expected);
}

TEST(DeepLinkPluginTest, LaunchLinksNeedExactlyOneArgumentOfARegisteredScheme) {
  TempXdg xdg;
  struct Case {
    std::vector<std::string> args;
    bool has_link;
  };
  const Case cases[] = {
      {{"tw", "tarnwhistle://settings/general"}, true},
      {{"tw", "TarnWhistle://x"}, true},  // schemes are case-insensitive
      {{"tw", "https://example.org"}, false},
      {{"tw", "tarnwhistle://a", "tarnwhistle://b"}, false},
      {{"tw"}, false},
      {{"tw", "/tmp/file.mp4"}, false},
  };
  for (const auto& c : cases) {
    Builder b;
    b.plugin(std::make_unique<DeepLinkPlugin>()).options({.args = c.args});
    auto app = *b.build(test_context());
    auto links = app->plugin<DeepLinkPlugin>()->get_current();
    // Having no link is a success with an empty optional, not an error, so the Result and the
    // optional inside it are checked separately.
    ASSERT_TRUE(links);
    EXPECT_EQ(links->has_value(), c.has_link) << c.args.back();
    if (c.has_link) {
      EXPECT_THAT(**links, ElementsAre(c.args[1]));
    }
  }
  const fs::path entry = xdg.data() / "applications" / "com.tarnwhistle.test-handler.desktop";
  ASSERT_TRUE(fs::exists(entry));
  std::ifstream in(entry);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_THAT(text, HasSubstr("MimeType=x-scheme-handler/tarnwhistle;"));
}

TEST(DeepLinkPluginTest, TheEntryBecomesTheSchemesDefaultAndEveryOtherLineStays) {
  const std::vector<std::string> ours = {"x-scheme-handler/tarnwhistle"};
  struct Case {
    std::string before;
    std::string after;
  };
  // The new line goes directly under the section's header, and the old one is found even with
  // blanks around its "=". Only [Default Applications] is touched: the same type under [Added
  // Associations] keeps its old.desktop. In the last case the list lacks a final newline, so one
  // is added, then a blank line and the new section.
  const Case cases[] = {
      {"", "[Default Applications]\nx-scheme-handler/tarnwhistle=tw.desktop;\n"},
      // An earlier default of the scheme goes; other types, sections and comments stay.
      {"# mine\n[Added Associations]\nx-scheme-handler/tarnwhistle=old.desktop;\n"
       "[Default Applications]\ntext/html=web.desktop;\nx-scheme-handler/tarnwhistle = "
       "old.desktop;\n",
       "# mine\n[Added Associations]\nx-scheme-handler/tarnwhistle=old.desktop;\n"
       "[Default Applications]\nx-scheme-handler/tarnwhistle=tw.desktop;\ntext/html=web.desktop;"
       "\n"},
      {"[Added Associations]\ntext/plain=ed.desktop;",
       "[Added Associations]\ntext/plain=ed.desktop;\n\n[Default Applications]\n"
       "x-scheme-handler/tarnwhistle=tw.desktop;\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mimeapps_with_defaults(c.before, ours, "tw.desktop"), c.after) << c.before;
}

TEST(DeepLinkPluginTest, ADesktopsLinkOpenerFindsTheEntryForTheScheme) {
  TempXdg xdg;
  {
    // Written before build, so that registration has to edit an existing list. The temporary
    // stream closes at the end of the statement, before the plug-in reads the file.
    std::ofstream(xdg.config() / "mimeapps.list")
        << "[Default Applications]\ntext/html=web.desktop;\n";
  }
  Builder b;
  b.plugin(std::make_unique<DeepLinkPlugin>());
  auto app = *b.build(test_context());
  // Asks the desktop's own tool, which inherits this process's environment. If it is missing or
  // fails, the answer is empty and the comparison below fails.
  const auto query = [](const std::string& type) {
    std::string answer;
    FILE* out = ::popen(("xdg-mime query default " + type + " 2>/dev/null").c_str(), "r");
    if (!out) return answer;
    char buf[256];
    while (std::fgets(buf, sizeof buf, out))
      answer += buf;
    ::pclose(out);
    return answer;
  };
  EXPECT_EQ(query("x-scheme-handler/tarnwhistle"), "com.tarnwhistle.test-handler.desktop\n");
  // The opener checks that an entry exists before it names it: the other line is read back.
  std::ifstream in(xdg.config() / "mimeapps.list");
  EXPECT_THAT(std::string(std::istreambuf_iterator<char>(in), {}),
              HasSubstr("\ntext/html=web.desktop;\n"));
}

TEST(DeepLinkPluginTest, OpenUrlEventsReachEverySubscriberAsOneList) {
  TempXdg xdg;
  Builder b;
  b.plugin(std::make_unique<DeepLinkPlugin>());
  auto app = *b.build(test_context());
  std::vector<std::vector<std::string>> got;
  app->plugin<DeepLinkPlugin>()->on_open_url([&](std::vector<std::string> u) { got.push_back(u); });
  app->plugin<DeepLinkPlugin>()->open_urls({"tarnwhistle://a", "tarnwhistle://b"});
  // No loop runs here and nothing is waited for: the subscriber has been called by the time
  // open_urls returns, once for both links.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_THAT(got[0], ElementsAre("tarnwhistle://a", "tarnwhistle://b"));
}

TEST(GlobalShortcutPluginTest, ParsesEverySpellingToOneCanonicalTextAndId) {
  struct Case {
    const char* text;
    // The expected canonical text when ok is true, otherwise the whole error text.
    const char* canonical_or_failure;
    bool ok;
  };
  // Modifiers are put into a fixed order whatever the input's: "super+option+Esc" becomes
  // "alt+super+Escape". "+" is always a separator and cannot be the key, so "CmdOrCtrl++" leaves
  // empty tokens after the modifier. "K+Control" fails since a modifier may not follow the key,
  // and "Control+Shift" since it has no key at all.
  const Case cases[] = {
      {"Control+Shift+K", "shift+control+KeyK", true},
      {"ctrl+shift+k", "shift+control+KeyK", true},
      {"alt+space", "alt+Space", true},
      {"Q", "KeyQ", true},
      {"CmdOrCtrl+1", "control+Digit1", true},
      {"super+option+Esc", "alt+super+Escape", true},
      {" Control + k ", "control+KeyK", true},
      {"Super+Control+Alt+Shift+ArrowUp", "shift+control+alt+super+ArrowUp", true},
      {"Num5", "Numpad5", true},
      // The tray menu's accelerators, with the punctuation a menu needs.
      {"CmdOrCtrl+Q", "control+KeyQ", true},
      {"CmdOrCtrl+,", "control+Comma", true},
      {"CmdOrCtrl+.", "control+Period", true},
      {"CmdOrCtrl+Shift+D", "shift+control+KeyD", true},
      {"ctrl+shift+d", "shift+control+KeyD", true},
      {"Alt+F4", "alt+F4", true},
      {"", "Unexpected empty token while parsing hotkey: \"\"", false},
      {"Shift+", "Unexpected empty token while parsing hotkey: \"Shift+\"", false},
      {"Foo+Q", "Unknown hotkey key: \"Foo\"", false},
      {"CmdOrCtrl+Q+W",
       "Unexpected hotkey string format: \"CmdOrCtrl+Q+W\", a hotkey should have the modifiers "
       "first and only contain one main key",
       false},
      {"CmdOrCtrl++", "Unexpected empty token while parsing hotkey: \"CmdOrCtrl++\"", false},
      {"Control++K", "Unexpected empty token while parsing hotkey: \"Control++K\"", false},
      {"Control+", "Unexpected empty token while parsing hotkey: \"Control+\"", false},
      {"K+Control",
       "Unexpected hotkey string format: \"K+Control\", a hotkey should have the modifiers first "
       "and only contain one main key",
       false},
      {"Control+Shift",
       "Unexpected hotkey string format: \"Control+Shift\", a hotkey should have the modifiers "
       "first and only contain one main key",
       false},
      {"Control+Foo", "Unknown hotkey key: \"Foo\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_shortcut(c.text);
    ASSERT_EQ(parsed.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(parsed.error().full_text(), c.canonical_or_failure);
      continue;
    }
    EXPECT_EQ(parsed->text, c.canonical_or_failure);
    // The canonical text is a spelling of its own combination.
    EXPECT_EQ(parse_shortcut(parsed->text).value(), *parsed);
  }
  EXPECT_EQ(parse_shortcut("Control+Shift+K")->id, parse_shortcut("ctrl+shift+k")->id);
  // A set drops duplicates, so a size of 8 proves that all eight ids differ, including those of
  // the keypad's 5 and the digit 5.
  std::set<std::uint32_t> ids;
  for (const char* text : {"K", "shift+K", "control+K", "alt+K", "super+K", "J", "Numpad5", "5"})
    ids.insert(parse_shortcut(text)->id);
  EXPECT_EQ(ids.size(), 8u);
}

TEST(GlobalShortcutPluginTest, RegisteredCombinationsReachTheHandlerByIdOnTheMainThread) {
  TempXdg xdg;
  std::vector<std::string> seen;
  Builder b;
  b.plugin(std::make_unique<GlobalShortcutPlugin>([&](App& app, std::uint32_t id,
                                                      ShortcutState st) {
    EXPECT_TRUE(app.is_main_thread());
    seen.push_back(std::to_string(id) + (st == ShortcutState::kPressed ? ":pressed" : ":released"));
  }));
  auto app = *b.build(test_context());
  RunningApp running(app);
  auto* shortcuts = app->plugin<GlobalShortcutPlugin>();
  const auto id = std::to_string(parse_shortcut("ctrl+shift+k")->id);
  ASSERT_TRUE(shortcuts->register_shortcut("CmdOrCtrl+Shift+K"));
  EXPECT_TRUE(shortcuts->is_registered("shift+control+KeyK"));
  EXPECT_THAT(shortcuts->registered(), ElementsAre("shift+control+KeyK"));
  // The refusal names the canonical text, not the spelling passed in, because combinations are
  // compared after parsing.
  EXPECT_EQ(shortcuts->register_shortcut("Control+Shift+K").error().full_text(),
            "HotKey already registered: shift+control+KeyK");
  EXPECT_EQ(shortcuts->register_shortcut("Control+").error().full_text(),
            "Unexpected empty token while parsing hotkey: \"Control+\"");
  shortcuts->trigger(parse_shortcut("ctrl+shift+k")->id, ShortcutState::kPressed);
  shortcuts->trigger(parse_shortcut("ctrl+shift+k")->id, ShortcutState::kReleased);
  shortcuts->trigger(parse_shortcut("Alt+X")->id, ShortcutState::kPressed);  // not registered

  // Another program's combination, and a release the system refuses.
  shortcuts->set_held_elsewhere_for_tests("Alt+X", true);
  EXPECT_EQ(shortcuts->register_shortcut("alt+x").error().full_text(),
            "Unable to register hotkey: alt+KeyX");
  shortcuts->set_release_refused_for_tests("ctrl+shift+k", true);
  // A refused release must leave the combination registered: the same call succeeds below once the
  // refusal is lifted, and fails only when repeated after that.
  EXPECT_EQ(shortcuts->unregister_shortcut("ctrl+shift+k").error().full_text(),
            "Failed to unregister hotkey: shift+control+KeyK");
  shortcuts->set_release_refused_for_tests("ctrl+shift+k", false);
  ASSERT_TRUE(shortcuts->unregister_shortcut("shift+control+KeyK"));
  EXPECT_FALSE(shortcuts->unregister_shortcut("shift+control+KeyK"));
  shortcuts->trigger(parse_shortcut("ctrl+shift+k")->id, ShortcutState::kPressed);
  // The handler runs on the main thread, so the queue has to be emptied before seen is read. Four
  // triggers were raised, but one came from a combination never registered and one after the
  // release, which leaves two entries.
  running.drain();
  EXPECT_THAT(seen, ElementsAre(id + ":pressed", id + ":released"));
}

TEST(OpenerPluginTest, LinkClicksAreTakenOverOnlyForNewTabClicksOnAllowedSchemes) {
  auto launcher = std::make_shared<RecordingLauncher>();
  OpenerPlugin opener({.intercept_links = true, .launcher = launcher});
  struct Case {
    const char* name;
    LinkClick click;
    bool taken;
  };
  // A click is taken over when it is on the main button, holds neither meta nor alt, asks for a
  // new tab (ctrl, shift or "_blank") and has an address with an allowed scheme. Each refused case
  // breaks just one of these conditions: the middle button one also holds ctrl, so only the button
  // can refuse it.
  const Case cases[] = {
      {"plain left click", {.href = "https://example.org"}, false},
      {"ctrl click https", {.ctrl = true, .href = "https://example.org/a"}, true},
      {"shift click mailto", {.shift = true, .href = "mailto:a@example.org"}, true},
      {"_blank http", {.href = "http://example.org/b", .target = "_blank"}, true},
      {"_blank tel", {.href = "tel:+100", .target = "_blank"}, true},
      {"middle button", {.button = 1, .ctrl = true, .href = "https://example.org"}, false},
      {"meta held", {.meta = true, .ctrl = true, .href = "https://example.org"}, false},
      {"alt held", {.alt = true, .href = "https://example.org", .target = "_blank"}, false},
      {"no address", {.ctrl = true}, false},
      {"file scheme", {.ctrl = true, .href = "file:///etc/passwd"}, false},
      {"javascript", {.href = "javascript:alert(1)", .target = "_blank"}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(opener.handle_link_click(c.click), c.taken) << c.name;
  // A click taken over must also have been launched, once and in order; the refused ones must have
  // left no trace.
  EXPECT_THAT(launcher->launched(), ElementsAre("https://example.org/a", "mailto:a@example.org",
                                                "http://example.org/b", "tel:+100"));
  EXPECT_FALSE(opener.open_url("file:///etc/passwd"));
  // This has no scheme, so it is refused before it could reach xdg-open, which would read it as an
  // option.
  EXPECT_FALSE(opener.open_url("--help"));
  EXPECT_FALSE(opener.open_path("/no/such/file"));
  // The same kind of click was taken over above, so the refusal here can come only from the
  // switch.
  EXPECT_FALSE(OpenerPlugin({.intercept_links = false, .launcher = launcher})
                   .handle_link_click({.ctrl = true, .href = "https://example.org"}));
}

TEST(OsPluginTest, ReportsThisSystem) {
  OsPlugin os;
  const OsInfo i = os.info();
  // These two are fixed for the platform, while the kernel release and the architecture vary by
  // machine and are only checked for being present.
  EXPECT_EQ(i.platform, "linux");
  EXPECT_EQ(i.family, "unix");
  EXPECT_FALSE(i.version.empty());
  EXPECT_FALSE(i.arch.empty());
}

TEST(PluginRecordersTest, NotificationsAndDragsAreRecordedAndTheOsAnswered) {
  TempXdg xdg;
  // The plug-in falls back to a bus socket in the runtime folder, so this is enough only because
  // TempXdg's own runtime folder has none.
  xdg.unset("DBUS_SESSION_BUS_ADDRESS");  // no bus: notifications are only recorded
  Builder b;
  b.plugin(std::make_unique<NotificationPlugin>())
      .plugin(std::make_unique<DragPlugin>())
      .plugin(std::make_unique<OsPlugin>());
  auto app = *b.build(test_context());
  RunningApp running(app);
  auto w = *app->create_window({.label = "main"});
  EXPECT_FALSE(app->plugin<NotificationPlugin>()->bus_address());
  // show is a coroutine and does nothing until awaited. block_on runs it to its end, so the
  // notification is recorded before it is looked up below.
  ASSERT_TRUE(
      runtime::block_on(app->plugin<NotificationPlugin>()->show({"Done", "3 files compressed"})));
  app->plugin<DragPlugin>()->start_drag(w, {{"/tmp/out.mp4"}, "icon.png"});
  EXPECT_EQ(app->plugin<NotificationPlugin>()->shown().at(0).body, "3 files compressed");
  EXPECT_EQ(app->plugin<DragPlugin>()->drags().at(0).first, "main");
  // The part before the bar selects the plug-in by its name, and the part after it is the command
  // passed to that plug-in's invoke.
  auto platform = app->invoke("main", "plugin:os|platform", Json::object()).get();
  ASSERT_TRUE(platform);
  EXPECT_EQ(*platform, "linux");
}

}  // namespace
}  // namespace tw::platform::shell
