// The real clean-up helper on a temporary data root, its "program" a child the test ends: with
// and without a pidfd to wait on, with markers it must not take for its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "features/settings/cleanup_manifest.h"
#include "platform/shell/test_support.h"
#include "support/child_process.h"
#include "support/test_paths.h"
#include "support/wait_until.h"

namespace tw::features::settings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the built helper program against a throwaway folder tree. A test describes the job with
// `script`, puts it on disk with `write` and starts the helper, then looks at what is left. The
// tree has links leading out of the data folder, so a removal that followed one would show up in
// `outside_`.
class CleanupHelperTest : public ::testing::Test {
 protected:
  CleanupHelperTest() { make_data(); }
  // May be called again to rebuild what a helper run removed: existing folders are accepted, and
  // links are made only where they are missing.
  void make_data() {
    fs::create_directories(data_ / "nested" / "deeper");
    std::ofstream(data_ / "nested" / "deeper" / "file") << "x";
    fs::create_directories(data_ / ".hidden");
    std::ofstream(data_ / ".hidden" / "h") << "x";
    std::ofstream(data_ / "read-only") << "x";
    // Removing a file takes write permission on its folder, not on the file, so this one must go
    // like the rest.
    fs::permissions(data_ / "read-only", fs::perms::owner_read);
    fs::create_directories(outside_ / "folder");
    std::ofstream(outside_ / "folder" / "kept") << "x";
    std::ofstream(outside_ / "file") << "x";
    // `symlink_status` looks at the link itself, where plain `exists` would follow it. The two
    // links are made together, so testing one is enough.
    if (!fs::exists(fs::symlink_status(data_ / "link-to-folder"))) {
      fs::create_directory_symlink(outside_ / "folder", data_ / "link-to-folder");
      fs::create_symlink(outside_ / "file", data_ / "link-to-file");
    }
    // This link is itself one of the paths to remove, unlike the two above, which are met inside a
    // folder.
    if (!fs::exists(fs::symlink_status(link_given_)))
      fs::create_directory_symlink(outside_ / "folder", link_given_);
  }

  CleanupScript script(pid_t parent) const {
    CleanupScript s;
    s.manifest_path = root() / "manifest.json";
    s.marker_path = root() / "manifest.armed";
    s.parent_pid = static_cast<std::uint32_t>(parent);
    // Must be read while the process lives. For one that is gone it becomes 0, which the helper
    // takes as "not known", and it then goes by the pid alone.
    s.parent_start_time = cleanup_process_start_time(s.parent_pid).value_or(0);
    s.paths = {data_, link_given_};
    // Short polls keep the tests quick: with three tries of 10 ms a path that will not go costs
    // about 30 ms.
    s.marker_wait_poll_ms = 10;
    s.parent_poll_ms = 10;
    s.delete_retry_ticks = 3;
    s.delete_retry_poll_ms = 10;
    return s;
  }
  // The default mode is 0600, the only one the helper accepts. It is set after the file is made,
  // so the umask has no say in it.
  void write(const CleanupScript& s, bool armed,
             fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) const {
    ASSERT_TRUE(cleanup_file_create(s.manifest_path, cleanup_manifest_text(s)));
    fs::permissions(s.manifest_path, mode);
    if (armed) std::ofstream(s.marker_path) << "armed";
  }
  // Waits for the helper to end, so it suits only jobs whose program is not running. The result is
  // 0 for a finished or unarmed run and 1 for a refused manifest.
  int run_helper(const CleanupScript& s) const {
    tw::testing::ChildProcess helper(
        {.args = {helper_.string(), s.manifest_path.string()}, .stdin_null = true});
    return helper.wait();
  }
  void expect_outside_whole() const {
    EXPECT_TRUE(fs::exists(outside_ / "folder" / "kept"));
    EXPECT_TRUE(fs::exists(outside_ / "file"));
  }
  fs::path root() const { return xdg_.root(); }

  // Declared first because the paths below are derived from its root.
  platform::shell::testing::TempXdg xdg_;
  fs::path data_ = xdg_.data() / "com.tarnwhistle";
  fs::path outside_ = xdg_.root() / "outside";
  fs::path link_given_ = xdg_.root() / "config-link";
  fs::path helper_ = tw::testing::build_path("src/app/tarnwhistle-remove-data");
  // Stands in front of the helper's command line and takes as its first argument the errno that
  // opening a pidfd shall fail with.
  fs::path without_pidfd_ = tw::testing::build_path("src/features/settings/tw_without_pidfd");
};

TEST_F(CleanupHelperTest, ArmedItWaitsForTheProgramThenRemovesTheFoldersLinksAsLinks) {
  tw::testing::ChildProcess program({.args = {"/bin/sleep", "30"}, .stdin_null = true});
  const auto s = script(program.pid());
  write(s, true);
  tw::testing::ChildProcess helper(
      {.args = {helper_.string(), s.manifest_path.string()}, .stdin_null = true});
  // The marker is already there, so a helper that did not wait for the program would have time to
  // remove the folders.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(fs::exists(data_ / "nested" / "deeper" / "file")) << "removed before the end";
  program.signal(SIGKILL);
  // A killed child keeps its pid until it is reaped, so it is collected before the helper's result
  // is awaited.
  program.wait();
  EXPECT_EQ(helper.wait(), 0);
  // Checked without following links: a link left behind would count as present even if its target
  // were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link_given_)));
  expect_outside_whole();
  EXPECT_FALSE(fs::exists(s.marker_path));
  EXPECT_FALSE(fs::exists(s.manifest_path));
}

TEST_F(CleanupHelperTest, UnarmedOrRefusedItRemovesNoFolder) {
  // The program already gone and no marker: only the manifest goes.
  {
    // Far above the largest pid Linux gives out, so it names no process and the start time becomes
    // 0.
    auto s = script(999999999);
    // Three polls of 10 ms, so the helper gives up on the marker after about 30 ms.
    s.marker_wait_ticks = 3;
    write(s, false);
    EXPECT_EQ(run_helper(s), 0);
    EXPECT_FALSE(fs::exists(s.manifest_path));
    EXPECT_TRUE(fs::exists(data_ / "nested" / "deeper" / "file"));
  }
  // Manifests it must refuse: everything stays, the manifest too.
  struct Case {
    const char* name;
    std::vector<fs::path> paths;
    fs::perms mode;
  };
  const fs::perms own = fs::perms::owner_read | fs::perms::owner_write;
  // Each case has one fault. The root stands behind a good path to show that a single bad path
  // refuses the whole manifest, and the step up would lead to `outside_`.
  const Case cases[] = {
      {"readable by others", {data_}, own | fs::perms::group_read | fs::perms::others_read},
      {"the root", {data_, "/"}, own},
      {"a relative path", {"com.tarnwhistle"}, own},
      {"a step up", {data_ / ".." / "outside"}, own},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = script(999999999);
    s.paths = c.paths;
    // Armed, so that only the refusal can be what keeps the data.
    write(s, true, c.mode);
    EXPECT_EQ(run_helper(s), 1);
    EXPECT_TRUE(fs::exists(s.manifest_path));
    EXPECT_TRUE(fs::exists(data_ / "nested" / "deeper" / "file"));
    // The refusing helper leaves both files, so they are cleared here for the next case.
    fs::remove(s.manifest_path);
    fs::remove(s.marker_path);
  }
  expect_outside_whole();
}

TEST_F(CleanupHelperTest, WithTheProgramAlreadyGoneItRemovesAtOnce) {
  pid_t gone;
  {
    tw::testing::ChildProcess program({.args = {"/bin/true"}, .stdin_null = true});
    gone = program.pid();
    program.wait();
  }
  // Made after the child was reaped, so there is no start time left to read and the pid alone has
  // to tell that the program is gone.
  const auto s = script(gone);
  write(s, true);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_helper(s), 0);
  // A loose bound that leaves room for a loaded machine; the polls themselves take only
  // milliseconds.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_)));
  expect_outside_whole();
}

// Where no pidfd can be had, the helper waits all the same: it polls the program's pid, and
// removes only once the program is gone.
TEST_F(CleanupHelperTest, WithoutAPidfdItPollsTheProgramAndRemovesOnlyOnceItEnded) {
  // The helper looks only at whether it got a descriptor, so each of these errors must lead to the
  // same polling.
  for (const int error : {ENOSYS, EPERM, EMFILE}) {
    SCOPED_TRACE(std::strerror(error));
    make_data();
    tw::testing::ChildProcess program({.args = {"/bin/sleep", "30"}, .stdin_null = true});
    const auto s = script(program.pid());
    // With a start time of 0 the helper would skip the comparison, and this test would not cover
    // it.
    ASSERT_NE(s.parent_start_time, 0u);
    write(s, true);
    tw::testing::ChildProcess helper({.args = {without_pidfd_.string(), std::to_string(error),
                                               helper_.string(), s.manifest_path.string()},
                                      .stdin_null = true});
    // Room for about thirty polls of 10 ms, each of which must find the program running.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(fs::exists(data_ / "nested" / "deeper" / "file")) << "removed before the end";
    program.signal(SIGKILL);
    program.wait();
    EXPECT_EQ(helper.wait(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(data_)));
    EXPECT_FALSE(fs::exists(s.manifest_path));
    expect_outside_whole();
  }
}

// The program is gone and its pid names another process now: it is not waited for, with a pidfd
// or without.
TEST_F(CleanupHelperTest, APidThatNamesAnotherProcessNowIsNotWaitedFor) {
  // Lives for 30 s, longer than both rounds may wait, so a removal cannot be due to its end.
  tw::testing::ChildProcess other({.args = {"/bin/sleep", "30"}, .stdin_null = true});
  for (const bool pidfd : {true, false}) {
    SCOPED_TRACE(pidfd ? "with a pidfd" : "without");
    make_data();
    auto s = script(other.pid());
    // The helper compares for equality: if the process started at 5000, the manifest says 5001, so
    // the holder of the pid is not the program. With a pidfd this check comes before the wait,
    // which would otherwise last until the sleep ends.
    s.parent_start_time += 1;
    write(s, true);
    std::vector<std::string> args = {helper_.string(), s.manifest_path.string()};
    // Put in front, so the order is wrapper, errno, helper, manifest.
    if (!pidfd) args.insert(args.begin(), {without_pidfd_.string(), std::to_string(ENOSYS)});
    tw::testing::ChildProcess helper({.args = args, .stdin_null = true});
    const bool removed =
        tw::testing::wait_until([&] { return !fs::exists(fs::symlink_status(data_)); }, 5s);
    // A helper still waiting is killed, so that `wait` below does not last as long as the sleep.
    if (!removed) helper.signal(SIGKILL);
    EXPECT_TRUE(removed);
    helper.wait();
    // Does nothing after a good round, as the helper has removed both; it clears up after a failed
    // one.
    fs::remove(s.manifest_path);
    fs::remove(s.marker_path);
  }
  other.signal(SIGKILL);
}

// Only a marker that no one else could have made arms the helper: any account can make a file
// of the marker's name in a shared temporary directory, or in a folder it can write.
TEST_F(CleanupHelperTest, AMarkerSomeoneElseCouldHaveMadeDoesNotArmIt) {
  constexpr uid_t kOther = 65534;
  // A folder apart from the manifest's, so the cases can change its owner and mode without
  // touching where the manifest lies.
  const fs::path shared = root() / "shared";
  struct Case {
    const char* name;
    // Has to create the marker as well as spoil it, since `write` is called unarmed.
    std::function<void(const fs::path& marker)> make;
    // Giving a file to another account takes root.
    bool gives_away = false;
  };
  const auto armed_here = [](const fs::path& marker) { std::ofstream(marker) << "armed"; };
  const auto owned_by_other = [&](const fs::path& path) {
    return ::chown(path.c_str(), kOther, kOther) == 0;
  };
  const Case cases[] = {
      {"a marker of another account",
       [&](const fs::path& m) {
         armed_here(m);
         ASSERT_TRUE(owned_by_other(m));
       },
       true},
      {"in a folder others can write",
       [&](const fs::path& m) {
         armed_here(m);
         fs::permissions(m.parent_path(), fs::perms::all | fs::perms::sticky_bit);
       }},
      {"in a folder its group can write",
       [&](const fs::path& m) {
         armed_here(m);
         fs::permissions(m.parent_path(), fs::perms::owner_all | fs::perms::group_all);
       }},
      {"in a folder of another account",
       [&](const fs::path& m) {
         armed_here(m);
         ASSERT_TRUE(owned_by_other(m.parent_path()));
       },
       true},
      {"a link to a marker",
       [&](const fs::path& m) {
         // The target lies in the root under another name, so what the helper finds at the
         // marker's path is only the link.
         armed_here(root() / "elsewhere.armed");
         fs::create_symlink(root() / "elsewhere.armed", m);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.gives_away && ::geteuid() != 0) continue;
    // Made anew for each case, which drops the owner and mode the last one gave it.
    fs::remove_all(shared);
    fs::create_directory(shared);
    auto s = script(999999999);
    s.marker_path = shared / "manifest.armed";
    s.marker_wait_ticks = 3;
    write(s, false);
    c.make(s.marker_path);
    // A marker that does not count is treated like none at all: the wait runs out and the helper
    // ends with 0.
    EXPECT_EQ(run_helper(s), 0);
    EXPECT_TRUE(fs::exists(data_ / "nested" / "deeper" / "file"));
    // Looks at the link itself, so the last case checks that the link stayed.
    EXPECT_TRUE(fs::exists(fs::symlink_status(s.marker_path))) << "not the helper's to remove";
    EXPECT_FALSE(fs::exists(s.manifest_path));
  }
  // The same folder, closed to others, with the user's own marker: armed.
  fs::remove_all(shared);
  fs::create_directory(shared);
  // Set outright, because under a umask such as 002 the new folder would be writable by its group.
  fs::permissions(shared, fs::perms::owner_all);
  auto s = script(999999999);
  s.marker_path = shared / "manifest.armed";
  // Same path as in the cases above, so their refusals came from the owner, mode or link and not
  // from the place.
  write(s, true);
  EXPECT_EQ(run_helper(s), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_)));
  expect_outside_whole();
}

}  // namespace
}  // namespace tw::features::settings
