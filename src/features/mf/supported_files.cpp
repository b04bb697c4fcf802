#include "features/mf/supported_files.h"

#include <cerrno>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>

#include "features/ext/engine/job_table.h"
#include "features/mediapresets/file_names.h"
#include "features/remote_config_manifest/manifest_store.h"
#include "utils/debug_text.h"
#include "utils/utf8.h"
#include "zodovud/path/fs.h"

namespace tw::features::mf {
namespace {

namespace blocking = zodovud::path::blocking;
using common::MediaType;
using remote_config_manifest::MediaTypesMapping;
using usersettings::DropDirectoriesDepth;
using usersettings::DropDirectoriesLimited;

bool is_not_found(const Error& error) {
  return error.os_errno() == ENOENT || error.os_errno() == ENOTDIR;
}

Error path_error(Error cause, std::string_view key, const std::string& path) {
  cause.context(std::string(key) + " path=" + excerpt(path));
  return cause;
}

// The settings one walk reads once, before it touches the file system.
struct WalkSettings {
  MediaTypesMapping mapping;
  bool enable_drop_directories = true;
  DropDirectoriesDepth depth;
  MediaTypeSet folder_types;
  std::optional<MediaTypeSet> restriction;
};

bool allowed(const std::optional<MediaTypeSet>& set, MediaType type) {
  return !set || set->contains(type);
}

// A folder's entry names in listing order. Opening and reading fail apart, so that the report
// tells an unlistable folder from one that broke while being read.
Result<std::vector<std::string>> list_folder(const std::string& folder) {
  auto open_failed = [&](int err) {
    return std::unexpected(path_error(Error::os(err), "supported-files-read-dir-error", folder));
  };
  if (int err = blocking::injected_fault("opendir", folder)) return open_failed(err);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return open_failed(errno);
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  std::vector<std::string> names;
  for (;;) {
    int err = blocking::injected_fault("readdir", folder);
    const dirent* entry = nullptr;
    if (err == 0) {
      errno = 0;
      entry = ::readdir(dir);
      if (!entry) err = errno;
    }
    if (err != 0)
      return std::unexpected(
          path_error(Error::os(err), "supported-files-read-dir-entry-error", folder));
    if (!entry) return names;
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

std::string child_path(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Expands one handed-in folder depth-first with an explicit stack, so a deep tree costs no
// recursion; links are never entered, so the walk cannot loop.
Result<void> walk_folder(const WalkSettings& settings, const std::string& root,
                         std::vector<std::string>& out) {
  const DropDirectoriesDepth::variant& depth = settings.depth;
  const auto* limited = std::get_if<DropDirectoriesLimited>(&depth);
  auto within = [&](std::uint64_t level) { return !limited || level < limited->depth; };
  std::vector<std::pair<std::string, std::uint64_t>> stack{{root, 0}};
  while (!stack.empty()) {
    auto [folder, level] = std::move(stack.back());
    stack.pop_back();
    if (!within(level)) continue;
    auto names = list_folder(folder);
    if (!names) return std::unexpected(std::move(names).error());
    for (const std::string& name : *names) {
      std::string path = child_path(folder, name);
      auto kind = supported_files_classify_path(path);
      if (!kind) return std::unexpected(std::move(kind).error());
      if (*kind == PathKind::file) {
        auto type = media_type_from_path(path, settings.mapping);
        if (type && settings.folder_types.contains(*type) && allowed(settings.restriction, *type))
          out.push_back(std::move(path));
      } else if (*kind == PathKind::directory && within(level + 1)) {
        stack.emplace_back(std::move(path), level + 1);
      }
    }
  }
  return {};
}

// One handed-in path, with everything below it, on the calling (blocking) thread.
Result<std::vector<std::string>> read_handed_in_path(const WalkSettings& settings,
                                                     const std::string& path) {
  std::vector<std::string> out;
  auto kind = supported_files_classify_path(path);
  if (!kind) return std::unexpected(std::move(kind).error());
  switch (*kind) {
    case PathKind::skip:
      break;
    case PathKind::file:
      if (auto type = media_type_from_path(path, settings.mapping);
          type && allowed(settings.restriction, *type))
        out.push_back(path);
      break;
    case PathKind::directory:
      if (settings.enable_drop_directories) {
        auto walked = walk_folder(settings, path, out);
        if (!walked) return std::unexpected(std::move(walked).error());
      }
      break;
  }
  return out;
}

// The components of a path as the containment test compares them: the root, then the names,
// without empty ones (repeated or trailing separators) and without "." after the first.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.starts_with('/')) parts.emplace_back("/");
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(at, end - at);
    if (!part.empty() && !(part == "." && !parts.empty())) parts.push_back(part);
    at = end + 1;
  }
  return parts;
}

// The components joined into one text that two paths share exactly when the containment test
// takes them as the same place.
std::string components_key(const std::vector<std::string_view>& parts, std::size_t count) {
  std::string key;
  for (std::size_t i = 0; i < count; ++i) {
    key.append(parts[i]);
    key.push_back('\0');
  }
  return key;
}

// The handed-in items by path text and by the place each names, built once per batch so that
// matching every found file costs its own depth, not the number of items (a drop of thousands of
// files would otherwise compare each with each).
class InputMatcher {
 public:
  explicit InputMatcher(const std::vector<InputFile>& items) : items_(items) {
    for (std::size_t i = 0; i < items.size(); ++i)
      exact_.insert_or_assign(items[i].absolute_path, i);
  }

  // The item of exactly that path, otherwise a copy of the containing item with the longest path
  // text (the later of equal ones) with the found path.
  std::optional<InputFile> match(const std::string& path) {
    if (auto it = exact_.find(path); it != exact_.end()) return items_[it->second];
    // Only a file found inside a handed-in folder gets here: a drop of thousands of files
    // matches each exactly and never builds the places.
    if (!places_built_) build_places();
    const auto parts = components(path);
    std::optional<std::size_t> best;
    for (std::size_t count = 1; count <= parts.size(); ++count) {
      auto it = by_place_.find(components_key(parts, count));
      if (it == by_place_.end()) continue;
      const std::size_t i = it->second;
      const std::size_t length = items_[i].absolute_path.size();
      if (!best || length > items_[*best].absolute_path.size() ||
          (length == items_[*best].absolute_path.size() && i > *best))
        best = i;
    }
    if (!best) return std::nullopt;
    InputFile inherited = items_[*best];
    inherited.absolute_path = path;
    return inherited;
  }

 private:
  void build_places() {
    for (std::size_t i = 0; i < items_.size(); ++i) {
      const auto parts = components(items_[i].absolute_path);
      auto [it, added] = by_place_.try_emplace(components_key(parts, parts.size()), i);
      if (!added && items_[i].absolute_path.size() >= items_[it->second].absolute_path.size())
        it->second = i;
    }
    places_built_ = true;
  }

  const std::vector<InputFile>& items_;
  std::unordered_map<std::string_view, std::size_t> exact_;
  std::unordered_map<std::string, std::size_t> by_place_;
  bool places_built_ = false;
};

bool drops_predicted_outputs(const common::MediaFileSource& source) {
  return std::holds_alternative<common::source::WatchDirectories>(source) ||
         std::holds_alternative<common::source::ClipboardMonitor>(source);
}

}  // namespace

Result<PathKind> supported_files_classify_path(const std::string& path) {
  auto own = blocking::lstat_path(path);
  if (!own) {
    if (is_not_found(own.error())) return PathKind::skip;
    return std::unexpected(
        path_error(std::move(own).error(), "supported-files-metadata-error", path));
  }
  if (S_ISDIR(own->st_mode)) return PathKind::directory;
  if (S_ISREG(own->st_mode)) return PathKind::file;
  if (!S_ISLNK(own->st_mode)) return PathKind::skip;
  auto target = blocking::stat_path(path);
  if (!target) {
    if (is_not_found(target.error())) return PathKind::skip;
    return std::unexpected(
        path_error(std::move(target).error(), "supported-files-symlink-target-error", path));
  }
  return S_ISREG(target->st_mode) ? PathKind::file : PathKind::skip;
}

std::optional<MediaType> media_type_from_path(std::string_view path,
                                              const MediaTypesMapping& mapping) {
  auto extension = mediapresets::file_name_extension_text(path);
  if (!extension) return std::nullopt;
  auto it = mapping.find(ascii_lowered(*extension));
  if (it == mapping.end()) return std::nullopt;
  return it->second;
}

boost::asio::awaitable<Result<std::vector<std::string>>> supported_files_read_dir(
    usersettings::storage::Storage storage, runtime::Runtime& rt, std::vector<std::string> paths,
    std::optional<MediaTypeSet> restriction) {
  auto settings = std::make_shared<WalkSettings>();
  auto mapping = co_await remote_config_manifest::remote_config_manifest_get_media_types_mapping(
      storage.manifest());
  if (mapping) settings->mapping = std::move(*mapping);
  settings->enable_drop_directories =
      co_await usersettings::storage::usersettings_get_enable_drop_directories(storage);
  settings->depth =
      co_await usersettings::storage::usersettings_get_drop_directories_depth(storage);
  auto folder_types =
      co_await usersettings::storage::usersettings_get_drop_directories_media_types(storage);
  settings->folder_types = MediaTypeSet(folder_types.begin(), folder_types.end());
  settings->restriction = std::move(restriction);

  // One blocking task for the whole batch: a task per handed-in path would make a drop of
  // thousands of files wait for thousands of hops to the pool and back.
  auto read = [settings, paths = std::move(paths)]() -> Result<std::vector<std::string>> {
    std::vector<std::string> found;
    for (const std::string& path : paths) {
      auto files = read_handed_in_path(*settings, path);
      if (!files) return std::unexpected(std::move(files).error());
      for (std::string& file : *files)
        found.push_back(std::move(file));
    }
    return found;
  };
  co_return co_await runtime::run_blocking(rt.blocking_executor(), std::move(read),
                                           zodovud::path::kBackgroundTaskFailed);
}

std::optional<InputFile> supported_files_match_input(const std::string& path,
                                                     const std::vector<InputFile>& items) {
  return InputMatcher(items).match(path);
}

boost::asio::awaitable<Result<std::vector<InputFile>>> supported_files_filter(
    const Handler& handler, std::vector<InputFile> files, common::MediaFileSource source) {
  // Each path is walked once however often it was handed in; the later item of a path wins.
  std::unordered_set<std::string_view> seen;
  seen.reserve(files.size());
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const InputFile& item : files)
    if (seen.insert(item.absolute_path).second) paths.push_back(item.absolute_path);

  std::optional<MediaTypeSet> restriction;
  if (std::holds_alternative<common::source::ClipboardMonitor>(source)) {
    auto types =
        co_await usersettings::storage::usersettings_get_clipboard_auto_compression_media_types(
            handler.user_settings_storage);
    restriction = MediaTypeSet(types.begin(), types.end());
  }
  auto found = co_await supported_files_read_dir(handler.user_settings_storage, *handler.runtime,
                                                 std::move(paths), std::move(restriction));
  if (!found) co_return std::unexpected(std::move(found).error().context(kSupportedFilesFilterKey));

  std::set<std::string, std::less<>> predicted;
  if (drops_predicted_outputs(source)) {
    auto outputs = ext::engine::engine_jobs_output_files_predicted(handler.engine_state);
    predicted.insert(outputs.begin(), outputs.end());
  }
  InputMatcher matcher(files);
  std::vector<InputFile> supported;
  supported.reserve(found->size());
  for (const std::string& path : *found) {
    if (predicted.contains(path)) continue;
    if (auto item = matcher.match(path)) supported.push_back(std::move(*item));
  }
  co_return supported;
}

}  // namespace tw::features::mf
