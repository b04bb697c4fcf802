#include "features/watchdirectories/runtime.h"

namespace tw::features::watchdirectories {
namespace fswatch = platform::fswatch;

namespace {

// Another path recorded with the identity since keeps its entry.
void erase_reverse_entry(RuntimeState& state, const FileIdentity& identity,
                         const std::string& path) {
  auto reverse = state.paths_by_file_identity.find(identity);
  if (reverse != state.paths_by_file_identity.end() &&
      zodovud::path::path_components_equal(reverse->second, path))
    state.paths_by_file_identity.erase(reverse);
}

}  // namespace

void watch_directories_record_file(RuntimeState& state, std::optional<FileIdentity> identity,
                                   const std::string& path) {
  if (auto old = state.files_by_path.find(path); old != state.files_by_path.end()) {
    if (old->second) erase_reverse_entry(state, *old->second, path);
    state.files_by_path.erase(old);
  }
  state.files_by_path.emplace(path, identity);
  if (identity) {
    state.paths_by_file_identity.insert_or_assign(*identity, path);
    state.removed_file_identities.erase(*identity);
  }
}

void watch_directories_forget_path_locked(RuntimeState& state, const std::string& path,
                                          MonotonicInstant now) {
  auto forget_file = [&](PathMap<std::optional<FileIdentity>>::iterator known) {
    if (const auto identity = known->second) {
      erase_reverse_entry(state, *identity, known->first);
      state.removed_file_identities.insert_or_assign(*identity, now);
    }
    return state.files_by_path.erase(known);
  };
  if (auto known = state.files_by_path.find(path); known != state.files_by_path.end())
    forget_file(known);
  state.set_aside.erase(path);
  // A folder moved away takes its files with it without an event for each.
  if (state.known_directories.erase(path) == 0) return;
  for (auto it = state.files_by_path.begin(); it != state.files_by_path.end();)
    it = zodovud::path::path_starts_with_components(it->first, path) ? forget_file(it)
                                                                     : std::next(it);
  std::erase_if(state.known_directories, [&](const std::string& dir) {
    return zodovud::path::path_starts_with_components(dir, path);
  });
}

std::optional<std::string> deepest_watched_directory(const std::vector<std::string>& watched,
                                                     std::string_view path) {
  std::optional<std::string> deepest;
  std::size_t deepest_components = 0;
  for (const auto& directory : watched) {
    if (!zodovud::path::path_starts_with_components(path, directory)) continue;
    const std::size_t components = zodovud::path::path_components(directory).size();
    if (!deepest || components >= deepest_components) {
      deepest = directory;
      deepest_components = components;
    }
  }
  return deepest;
}

bool watch_directories_event_kind_kept(const fswatch::EventKind& kind) {
  if (const auto* create = std::get_if<fswatch::CreateEvent>(&kind))
    return create->kind != fswatch::CreateKind::other;
  if (const auto* modify = std::get_if<fswatch::ModifyEvent>(&kind))
    return modify->kind == fswatch::ModifyKind::name && modify->mode != fswatch::RenameMode::from;
  return false;
}

}  // namespace tw::features::watchdirectories
