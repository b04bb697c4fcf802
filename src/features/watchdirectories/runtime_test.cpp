#include "features/watchdirectories/runtime.h"

#include <gtest/gtest.h>

namespace tw::features::watchdirectories {
namespace {

namespace fswatch = platform::fswatch;

const FileIdentity kA{1, 10};
const FileIdentity kB{1, 11};

TEST(WatchRuntimeTest, RecordingAFileKeepsBothIndexesInLine) {
  struct Case {
    const char* name;
    std::function<void(RuntimeState&)> before;
    std::optional<FileIdentity> identity;
    std::optional<std::string> reverse_of_a;  // where kA points afterwards
    std::optional<std::string> reverse_of_b;
    bool b_removed;
  };
  const MonotonicInstant t0{};
  const Case cases[] = {
      {"a new path", [](RuntimeState&) {}, kA, "/w/x", std::nullopt, false},
      {"re-recorded with another identity: the old reverse entry goes",
       [](RuntimeState& s) { watch_directories_record_file(s, kA, "/w/x"); }, kB, std::nullopt,
       "/w/x", false},
      {"re-recorded while the old identity already names another path: that entry stays",
       [](RuntimeState& s) {
         watch_directories_record_file(s, kA, "/w/x");
         s.paths_by_file_identity[kA] = "/w/y";
       },
       kB, "/w/y", "/w/x", false},
      {"an identity recorded again no longer counts as removed",
       [t0](RuntimeState& s) { s.removed_file_identities[kB] = t0; }, kB, std::nullopt, "/w/x",
       false},
      {"without an identity only the path is known",
       [](RuntimeState& s) { watch_directories_record_file(s, kA, "/w//x/"); }, std::nullopt,
       std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    RuntimeState state;
    c.before(state);
    watch_directories_record_file(state, c.identity, "/w/x");
    ASSERT_EQ(state.files_by_path.size(), 1u) << c.name;
    EXPECT_EQ(state.files_by_path.begin()->second, c.identity) << c.name;
    auto at = [&](const FileIdentity& id) -> std::optional<std::string> {
      auto it = state.paths_by_file_identity.find(id);
      return it == state.paths_by_file_identity.end() ? std::nullopt : std::optional(it->second);
    };
    EXPECT_EQ(at(kA), c.reverse_of_a) << c.name;
    EXPECT_EQ(at(kB), c.reverse_of_b) << c.name;
    EXPECT_EQ(state.removed_file_identities.contains(kB), c.b_removed) << c.name;
  }
}

TEST(WatchRuntimeTest, ForgettingAFileStampsItsIdentityAsRemoved) {
  RuntimeState state;
  const MonotonicInstant t{std::chrono::seconds(42)};
  watch_directories_record_file(state, kA, "/w/x");
  state.known_directories.insert("/w/d");
  state.pending_paths["/w/x"] = {};
  watch_directories_forget_path_locked(state, "/w//x", t);
  watch_directories_forget_path_locked(state, "/w/d/", t);
  EXPECT_TRUE(state.files_by_path.empty());
  EXPECT_TRUE(state.paths_by_file_identity.empty());
  EXPECT_EQ(state.removed_file_identities.at(kA), t);
  EXPECT_TRUE(state.known_directories.empty());
  EXPECT_EQ(state.pending_paths.size(), 1u);
}

TEST(WatchRuntimeTest, ThePathsWatchedFolderIsTheDeepestThatContainsIt) {
  using Watched = std::vector<std::string>;
  const std::tuple<Watched, const char*, std::optional<std::string>> cases[] = {
      {{"/w", "/w/in"}, "/w/in/a.mp4", "/w/in"},  {{"/w/in", "/w"}, "/w/in/sub/a.mp4", "/w/in"},
      {{"/w/in"}, "/w/in2/x", std::nullopt},      {{"/w/in"}, "/w/in", "/w/in"},
      {{"/w/in"}, "/w//in/x", "/w/in"},           {{"/w/In"}, "/w/in/x", std::nullopt},
      {{"/w/in", "/w/in/"}, "/w/in/x", "/w/in/"}, {{}, "/w/in/x", std::nullopt},
  };
  for (const auto& [watched, path, expected] : cases)
    EXPECT_EQ(deepest_watched_directory(watched, path), expected) << path;
}

TEST(WatchRuntimeTest, OnlyCreationsAndRenamesToANewNameAreKept) {
  using fswatch::CreateKind;
  using fswatch::ModifyKind;
  using fswatch::RenameMode;
  const std::pair<fswatch::EventKind, bool> cases[] = {
      {fswatch::CreateEvent{CreateKind::file}, true},
      {fswatch::CreateEvent{CreateKind::folder}, true},
      {fswatch::CreateEvent{CreateKind::any}, true},
      {fswatch::CreateEvent{CreateKind::other}, false},
      {fswatch::ModifyEvent{ModifyKind::name, RenameMode::to}, true},
      {fswatch::ModifyEvent{ModifyKind::name, RenameMode::both}, true},
      {fswatch::ModifyEvent{ModifyKind::name, RenameMode::any}, true},
      {fswatch::ModifyEvent{ModifyKind::name, RenameMode::from}, false},
      {fswatch::ModifyEvent{ModifyKind::data}, false},
      {fswatch::ModifyEvent{ModifyKind::metadata}, false},
      {fswatch::RemoveEvent{}, false},
      {fswatch::AccessEvent{fswatch::AccessKind::close_write}, false},
      {fswatch::AnyEvent{}, false},
      {fswatch::OtherEvent{}, false},
  };
  for (const auto& [kind, kept] : cases)
    EXPECT_EQ(watch_directories_event_kind_kept(kind), kept) << fswatch::event_kind_text(kind);
}

}  // namespace
}  // namespace tw::features::watchdirectories
