// The watcher over real inotify on temporary folders, the pure decoding of inotify records, and
// the fake factory the features' tests use.
#include "platform/fswatch/watcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fswatch/test_support.h"
#include "support/descriptors.h"

namespace tw::platform::fswatch {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using tw::testing::open_descriptors;

// What the callback saw: "kind path" lines and error texts, in order.
class Collector {
 public:
  // The returned callback keeps a bare `this`, so a collector must outlive the watcher it is given
  // to. The tests declare the collector first: locals are destroyed in reverse order, and the
  // watcher's destructor joins its thread before the collector goes.
  WatchCallback callback() {
    return [this](Result<WatchEvent> e) {
      // The callback runs on the watcher's thread while the test thread reads the lines.
      std::lock_guard lock(mutex_);
      if (!e) {
        lines_.push_back("error " + e.error().full_text());
      } else {
        // An event adds one line per path, such as "create/file /tmp/x/w/a.png".
        for (const auto& p : e->paths)
          lines_.push_back(event_kind_text(e->kind) + " " + p);
      }
      changed_.notify_all();
    };
  }
  // Waits until `expected` appear in this order among the lines, or five seconds pass.
  bool wait_for(const std::vector<std::string>& expected) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] {
      // Counts matches from the first line on each wake-up, so lines that came before the call
      // count too. Other lines may stand between the expected ones: with "create a", "modify a",
      // "create b" and expected {"create a", "create b"}, `next` goes 0, 1, 1, 2. An empty list is
      // satisfied at once.
      std::size_t next = 0;
      for (const auto& l : lines_)
        if (next < expected.size() && l == expected[next]) ++next;
      return next == expected.size();
    });
  }
  // Returns a copy made under the lock, so a caller can loop over it while the watcher's thread
  // goes on adding lines.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  // Guards `lines_`; `changed_` is signalled after each callback has added its lines.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// Gives each test a fresh folder `w` to watch and a sibling `outside` that is not watched. The
// members are public because the case tables reach them through a plain `WatcherTest&`.
class WatcherTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::random_device rd;
    // Both folders sit below one random base, so runs side by side do not meet, and a rename
    // between them stays a rename that inotify reports as a move.
    base_ =
        fs::temp_directory_path() / ("tw-fswatch-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(base_ / "w");
    fs::create_directories(base_ / "outside");
    root_ = (base_ / "w").string();
  }
  void TearDown() override {
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  // Joins with a single "/", because event paths are compared as text with the watched root plus
  // the names below it.
  std::string at(const std::string& rel) const { return root_ + "/" + rel; }
  std::string outside(const std::string& rel) const { return (base_ / "outside" / rel).string(); }
  static void write(const std::string& path, const std::string& text = "x") {
    // The temporary stream closes at the end of the statement, which is what raises close-write.
    // Append mode makes a missing file but does not truncate an existing one, so a second write
    // gives modify and close-write without a create.
    std::ofstream(path, std::ios::app) << text;
  }

  fs::path base_;
  std::string root_;
};

// One row of the table below: `before` may be null and runs before the watcher exists, so its
// changes raise no events, while `action` runs under the watch. "{r}" in `expected` stands for the
// root path.
struct ActionCase {
  std::string name;
  std::function<void(WatcherTest&)> before;
  std::function<void(WatcherTest&)> action;
  std::vector<std::string> expected;
};

TEST_F(WatcherTest, ReportsEveryChangeBelowARecursiveWatch) {
  const std::vector<ActionCase> cases = {
      {"create",
       nullptr,
       [](WatcherTest& t) { write(t.at("a.png")); },
       {"create/file {r}/a.png", "modify/data {r}/a.png", "access/close-write {r}/a.png"}},
      {"write",
       [](WatcherTest& t) { write(t.at("a.png")); },
       [](WatcherTest& t) { write(t.at("a.png"), "more"); },
       {"modify/data {r}/a.png", "access/close-write {r}/a.png"}},
      {"rename inside",
       [](WatcherTest& t) { write(t.at("a.png")); },
       [](WatcherTest& t) { fs::rename(t.at("a.png"), t.at("b.png")); },
       {"modify/name/from {r}/a.png", "modify/name/to {r}/b.png"}},
      {"move in",
       [](WatcherTest& t) { write(t.outside("m.png")); },
       [](WatcherTest& t) { fs::rename(t.outside("m.png"), t.at("m.png")); },
       {"modify/name/to {r}/m.png"}},
      {"move out",
       [](WatcherTest& t) { write(t.at("m.png")); },
       [](WatcherTest& t) { fs::rename(t.at("m.png"), t.outside("m.png")); },
       {"modify/name/from {r}/m.png"}},
      {"delete",
       [](WatcherTest& t) { write(t.at("d.png")); },
       [](WatcherTest& t) { fs::remove(t.at("d.png")); },
       {"remove/file {r}/d.png"}},
      {"metadata",
       [](WatcherTest& t) { write(t.at("p.png")); },
       [](WatcherTest& t) { fs::permissions(t.at("p.png"), fs::perms::owner_read); },
       {"modify/metadata {r}/p.png"}},
      {"a file in an existing sub-folder",
       [](WatcherTest& t) { fs::create_directories(t.at("s/t")); },
       [](WatcherTest& t) { write(t.at("s/t/f.png")); },
       {"create/file {r}/s/t/f.png"}},
      {"mkdir -p then a file at once",
       nullptr,
       [](WatcherTest& t) {
         // The lower folders and the file may be made before the watch on `a` is in place. They
         // are then found by `add_tree` listing the folder, and an entry made between watch and
         // listing can be reported twice. The row therefore asks only for the first folder and the
         // file.
         fs::create_directories(t.at("a/b/c"));
         write(t.at("a/b/c/f.png"));
       },
       {"create/folder {r}/a", "create/file {r}/a/b/c/f.png"}},
      {"a folder moved in is watched",
       [](WatcherTest& t) {
         fs::create_directories(t.outside("dir"));
         // This file is inside before the folder is watched, so only the listing can report it,
         // and it comes out as created although it was moved.
         write(t.outside("dir/old.png"));
       },
       [](WatcherTest& t) {
         fs::rename(t.outside("dir"), t.at("dir"));
         // Written once the folder is known, so its watch is in place or its listing sees it.
         write(t.at("dir/new.png"));
       },
       {"modify/name/to {r}/dir", "create/file {r}/dir/old.png", "create/file {r}/dir/new.png"}},
      {"a folder moved out is no longer reported",
       [](WatcherTest& t) { fs::create_directories(t.at("gone")); },
       [](WatcherTest& t) {
         fs::rename(t.at("gone"), t.outside("gone"));
         // Even if this write is queued before the thread drops the folder's watch, the moved-from
         // record is handled first. `forget_below` then erases the table entry, and the later
         // record finds no folder to belong to.
         write(t.outside("gone/after.png"));
         // Written last: once its event is seen, the records queued before it have been handled,
         // so the absence of "after.png" means something.
         write(t.at("marker.png"));
       },
       {"modify/name/from {r}/gone", "create/file {r}/marker.png"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases reuse names, so both folders start empty each time. The previous case's watcher is
    // already gone and does not see this.
    fs::remove_all(root_);
    fs::remove_all(base_ / "outside");
    fs::create_directories(root_);
    fs::create_directories(base_ / "outside");
    if (c.before) c.before(*this);
    Collector seen;
    auto watcher = watcher_new(seen.callback());
    ASSERT_TRUE(watcher) << watcher.error().full_text();
    // `watch` returns after the whole existing tree has been walked, so the action cannot outrun
    // the watches on folders made by `before`.
    ASSERT_TRUE((*watcher)->watch(root_, true));
    c.action(*this);
    std::vector<std::string> expected;
    // `e` is a copy because the cases are const; 3 is the length of "{r}".
    for (auto e : c.expected)
      expected.push_back(e.replace(e.find("{r}"), 3, root_));
    EXPECT_TRUE(seen.wait_for(expected)) << ::testing::PrintToString(seen.lines());
    if (c.name == "a folder moved out is no longer reported") {
      for (const auto& l : seen.lines())
        EXPECT_THAT(l, ::testing::Not(HasSubstr("after.png")));
    }
  }
}

TEST_F(WatcherTest, RefusesWhatIsNeitherAFileNorAFolder) {
  Collector seen;
  auto watcher = watcher_new(seen.callback());
  ASSERT_TRUE(watcher);
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  // The type is checked with `stat` before any inotify call, so the refusal is the watcher's own
  // text, not an OS error.
  auto fifo = (*watcher)->watch(at("fifo"), true);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().full_text(), "fs-watcher-unsupported-path path=" + at("fifo"));
  auto missing = (*watcher)->watch(at("missing"), true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(), "No such file or directory (os error 2)");

  write(at("file.png"));
  // The recursive flag has no effect on a regular file, which gets a single watch as a root. The
  // file was made beforehand, so only the second write is seen.
  ASSERT_TRUE((*watcher)->watch(at("file.png"), true));
  write(at("file.png"), "more");
  EXPECT_TRUE(seen.wait_for({"modify/data " + at("file.png")}));
}

TEST_F(WatcherTest, ARemovedRootIsReportedAsARemovedFolder) {
  Collector seen;
  auto watcher = watcher_new(seen.callback());
  ASSERT_TRUE(watcher);
  // A non-recursive watch, which goes through `add_one` rather than the tree walk.
  ASSERT_TRUE((*watcher)->watch(root_, false));
  fs::remove_all(root_);
  EXPECT_TRUE(seen.wait_for({"remove/folder " + root_}));
}

// A root removed, moved away, or gone with the folders above it is reported once and watched
// again, as before, once it is a folder again; the moved tree's changes are not reported under
// the root's name.
TEST_F(WatcherTest, ARootRemovedOrMovedAwayIsWatchedAgainOnceItIsBack) {
  struct Case {
    const char* name;
    std::string root;
    std::function<void(const std::string&)> lose;
  };
  // Many levels: each folder that `mkdir -p` makes again may appear while the one above it is
  // being watched, and the watcher must go down the chain again.
  const std::string deep = (base_ / "p" / "q" / "r" / "s" / "t" / "u" / "w").string();
  const Case cases[] = {
      {"removed", root_, [](const std::string& r) { fs::remove_all(r); }},
      {"moved away", root_,
       [&](const std::string& r) { fs::rename(r, base_ / "outside" / "moved"); }},
      {"removed with the folders above it", deep,
       [&](const std::string&) { fs::remove_all(base_ / "p"); }},
  };
  for (const auto& c : cases) {
    // The sub-folder gives the moved-away case a place to write "late", in a directory that had a
    // watch of its own.
    fs::create_directories(c.root + "/sub");
    Collector seen;
    auto watcher = watcher_new(seen.callback());
    ASSERT_TRUE(watcher);
    ASSERT_TRUE((*watcher)->watch(c.root, true));
    c.lose(c.root);
    // Callbacks run after `handle` has finished with its tables. When this line is seen, the old
    // tree's watches have been dropped and the root is recorded as lost.
    ASSERT_TRUE(seen.wait_for({"remove/folder " + c.root})) << c.name;
    // Written in the moved tree: nothing under the root's name.
    if (fs::exists(base_ / "outside" / "moved")) write(outside("moved/sub/late"));
    fs::create_directories(c.root);
    // What a returning root already holds is not reported, so nothing may be made in it until its
    // own created line shows that the watch is back.
    ASSERT_TRUE(seen.wait_for({"remove/folder " + c.root, "create/folder " + c.root})) << c.name;
    fs::create_directory(c.root + "/new");
    write(c.root + "/new/a");
    write(c.root + "/b");
    EXPECT_TRUE(seen.wait_for({"create/folder " + c.root + "/new", "create/file " + c.root + "/b"}))
        << c.name;
    // Asked for separately, since it may come from the listing of `new` or from an event of its
    // own.
    EXPECT_TRUE(seen.wait_for({"create/file " + c.root + "/new/a"})) << c.name;
    const auto lines = seen.lines();
    // A deleted root raises both a delete-self and an ignored record. The first erases its table
    // entry, so the second reports nothing.
    EXPECT_EQ(std::ranges::count(lines, "remove/folder " + c.root), 1) << c.name;
    // `retry_lost` drops the root from the lost list when it is watched again, so further events
    // from the ancestors do not report it twice.
    EXPECT_EQ(std::ranges::count(lines, "create/folder " + c.root), 1) << c.name;
    for (const auto& line : lines) {
      EXPECT_THAT(line, ::testing::Not(HasSubstr("late"))) << c.name;
      EXPECT_THAT(line, ::testing::Not(HasSubstr("error"))) << c.name;
    }
    watcher->reset();
    fs::remove_all(c.root);
    // Left in place, this folder would make the `exists` check above true for the next case too.
    fs::remove_all(base_ / "outside" / "moved");
  }
}

// Removes a tree whose paths are too long for the path-based calls, relative to open handles.
void remove_deep(int parent, const char* name) {
  // On a regular file this open fails and the directory removal at the end does nothing; the
  // caller's plain `unlinkat` then removes it. For a folder it is the other way round, and the
  // failing call of each pair is ignored.
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    // The listing takes over `fd`, so `closedir` closes it.
    DIR* listing = ::fdopendir(fd);
    // Names are gathered first, so that entries are not deleted while the listing is being read.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(listing)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.emplace_back(e->d_name);
    }
    for (const auto& n : names) {
      remove_deep(::dirfd(listing), n.c_str());
      ::unlinkat(::dirfd(listing), n.c_str(), 0);
    }
    ::closedir(listing);
  }
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

TEST_F(WatcherTest, AFolderThatCannotBeWatchedIsAnErrorAndTheWatcherGoesOn) {
  Collector seen;
  auto watcher = watcher_new(seen.callback());
  ASSERT_TRUE(watcher);
  ASSERT_TRUE((*watcher)->watch(root_, true));
  // A chain of folders whose paths outgrow PATH_MAX: the first folder past it cannot be watched.
  const std::string name(200, 'd');
  std::string path = root_;
  std::string failing;
  int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Each level adds 201 characters, so 25 levels add 5025, more than the 4096 of `PATH_MAX` on
  // Linux.
  for (int level = 0; level < 25; ++level) {
    path += "/" + name;
    // `PATH_MAX` counts the ending null, so a path of exactly that length is already too long.
    if (failing.empty() && path.size() >= PATH_MAX) failing = path;
    // Made relative to the parent's handle, which keeps the name passed to the kernel short at any
    // depth.
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0700), 0);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  ::close(fd);
  write(at("marker.png"));
  // The error comes first because the folders were made before the marker, and the marker's line
  // shows that the thread went on after the failure.
  EXPECT_TRUE(seen.wait_for({"error fs-watcher-add-watch-error path=" + failing + ": " +
                                 Error::os(ENAMETOOLONG).message(),
                             "create/file " + at("marker.png")}))
      << ::testing::PrintToString(seen.lines());
  watcher->reset();
  const int root_fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  remove_deep(root_fd, name.c_str());
  ::close(root_fd);
}

std::size_t watcher_threads() {
  std::size_t n = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    // Linux keeps at most 15 characters of a thread name, so the 22-character name reads back as
    // "tarnwhistle-fs-" and is matched as a prefix. An empty text, as when a thread ends before
    // its file is read, would be a prefix of anything and is left out.
    if (std::string_view(kWatcherThreadName).starts_with(comm) && !comm.empty()) ++n;
  }
  return n;
}

TEST_F(WatcherTest, DroppingEndsTheThreadAndClosesItsDescriptors) {
  // Taken before the watcher opens its inotify and event descriptors, for the comparison after the
  // drop.
  const auto fds_before = open_descriptors();
  Collector seen;
  auto watcher = watcher_new(seen.callback());
  ASSERT_TRUE(watcher);
  ASSERT_TRUE((*watcher)->watch(root_, true));
  write(at("a.png"));
  // A first event shows the thread running under its name.
  ASSERT_TRUE(seen.wait_for({"create/file " + at("a.png")}));
  EXPECT_EQ(watcher_threads(), 1u);

  const auto start = std::chrono::steady_clock::now();
  watcher->reset();
  // The thread polls with no timeout, so a quiet watcher ends promptly only if the destructor's
  // write to the event descriptor wakes it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // Counted after the join, so the changes that follow must leave it as it is.
  const auto lines_at_drop = seen.lines().size();
  write(at("b.png"));
  fs::remove(at("a.png"));
  EXPECT_EQ(watcher_threads(), 0u);
  EXPECT_EQ(open_descriptors(), fds_before);
  EXPECT_EQ(seen.lines().size(), lines_at_drop);
}

// `root` tells whether the record's directory is one that was asked for, as opposed to one found
// below it. It decides whether a self-removal is reported.
struct DecodeCase {
  std::uint32_t mask;
  std::string name;
  bool root;
  // Empty: no event.
  std::string expected;
};

TEST(FsWatchDecode, MapsEachInotifyRecordToOneKind) {
  const std::vector<DecodeCase> cases = {
      {IN_CREATE, "a", false, "create/file /w/a"},
      {IN_CREATE | IN_ISDIR, "d", false, "create/folder /w/d"},
      {IN_MOVED_TO, "a", false, "modify/name/to /w/a"},
      {IN_MOVED_FROM | IN_ISDIR, "d", false, "modify/name/from /w/d"},
      {IN_DELETE, "a", false, "remove/file /w/a"},
      {IN_DELETE | IN_ISDIR, "d", false, "remove/folder /w/d"},
      {IN_MODIFY, "a", false, "modify/data /w/a"},
      {IN_ATTRIB, "a", false, "modify/metadata /w/a"},
      {IN_CLOSE_WRITE, "a", false, "access/close-write /w/a"},
      {IN_DELETE_SELF, "", true, "remove/folder /w"},
      {IN_MOVE_SELF, "", true, "remove/folder /w"},
      {IN_DELETE_SELF, "", false, ""},
      {IN_IGNORED, "", true, ""},
  };
  for (const auto& c : cases) {
    auto e = decode_inotify_record(c.mask, "/w", c.name, c.root);
    if (c.expected.empty()) {
      EXPECT_FALSE(e) << c.mask;
      continue;
    }
    // Two layers are checked: that there is an event at all, and that it is not an error. The
    // overflow record below has the first but holds an error.
    ASSERT_TRUE(e && *e) << c.mask;
    ASSERT_EQ((*e)->paths.size(), 1u);
    EXPECT_EQ(event_kind_text((*e)->kind) + " " + (*e)->paths[0], c.expected);
  }
  auto overflow = decode_inotify_record(IN_Q_OVERFLOW, "", "", false);
  ASSERT_TRUE(overflow && !*overflow);
  EXPECT_EQ(overflow->error().message(), kQueueOverflowText);
}

TEST(FsWatchDecode, SplitsABufferAndDropsATruncatedTail) {
  std::vector<char> buffer;
  // Lays out a record as the kernel does: a fixed header, then `padded` bytes of name filled up
  // with nulls. The header's `len` counts the padding as well.
  auto append = [&](int wd, std::uint32_t mask, std::string name, std::uint32_t padded) {
    struct inotify_event head {};
    head.wd = wd;
    head.mask = mask;
    head.len = padded;
    const auto* bytes = reinterpret_cast<const char*>(&head);
    buffer.insert(buffer.end(), bytes, bytes + sizeof head);
    name.resize(padded, '\0');
    buffer.insert(buffer.end(), name.begin(), name.end());
  };
  append(1, IN_CREATE, "a.png", 16);
  append(2, IN_DELETE_SELF, "", 0);
  append(3, IN_CREATE, "cut", 16);
  // With a 16-byte header the records take 32, 16 and 32 bytes, 80 in all. Cutting 4 leaves the
  // third with 12 of its 16 name bytes, so it must be dropped whole.
  buffer.resize(buffer.size() - 4);
  auto records = split_inotify_records(buffer);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].wd, 1);
  EXPECT_EQ(records[0].name, "a.png");
  EXPECT_EQ(records[1].mask, static_cast<std::uint32_t>(IN_DELETE_SELF));
  EXPECT_EQ(records[1].name, "");
}

TEST(FakeWatcherFactory, RecordsRefusesAndRaises) {
  // Inside this namespace `testing` means the nested one with the fake, which is why GoogleTest's
  // names are written `::testing`.
  testing::FakeWatcherFactory fake;
  fake.fail_creation(Error("no watcher"));
  auto refused = fake.create([](Result<WatchEvent>) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "no watcher");
  fake.fail_creation(std::nullopt);

  std::vector<std::string> seen;
  // No lock is needed around `seen`: the fake calls back on the thread that raises the event.
  auto w = fake.create([&](Result<WatchEvent> e) {
    seen.push_back(e ? event_kind_text(e->kind) + " " + e->paths.at(0) : e.error().message());
  });
  ASSERT_TRUE(w);
  fake.fail_path("/bad", Error("watch refused"));
  EXPECT_FALSE((*w)->watch("/bad", true));
  EXPECT_TRUE((*w)->watch("/ok", false));
  // The refused path is absent, since a watch is recorded only after the check for a set error.
  EXPECT_EQ(fake.watched(), (std::vector<testing::FakeWatcherFactory::Watched>{{"/ok", false}}));
  fake.raise(WatchEvent{CreateEvent{CreateKind::file}, {"/ok/a.png"}});
  fake.raise_error(Error("lost"));
  EXPECT_EQ(seen, (std::vector<std::string>{"create/file /ok/a.png", "lost"}));
  // Dropping the fake watcher erases its callback from the shared state, so the next raise has no
  // one to call and `seen` stays at two.
  w->reset();
  EXPECT_EQ(fake.live_watchers(), 0u);
  fake.raise(WatchEvent{CreateEvent{CreateKind::file}, {"/ok/b.png"}});
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace tw::platform::fswatch
