#include "features/watchdirectories/settle.h"

#include <map>
#include <set>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "features/ext/engine/job_table.h"
#include "features/watchdirectories/intake.h"
#include "features/watchdirectories/storage.h"
#include "utils/utf8.h"

namespace tw::features::watchdirectories {
namespace asio = boost::asio;
namespace path = zodovud::path;

namespace {

class ProgramSettlePass final : public SettlePass {
 public:
  asio::awaitable<Result<void>> settle_pending_paths(Handler handler) override {
    co_return co_await watchdirectories::settle_pending_paths(std::move(handler));
  }
  asio::awaitable<void> wait(std::chrono::milliseconds interval) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, interval);
    co_await timer.async_wait(asio::use_awaitable);
  }
};

std::string parent_of(const std::string& p) {
  const auto slash = p.find_last_of('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

std::string_view file_name_of(std::string_view p) {
  const auto slash = p.find_last_of('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// The first ancestor of `file` below `watched` (the watched folder itself excluded) that is not
// known, looked up from the file's parent upwards.
std::optional<std::string> unknown_parent(const Handler& handler, const std::string& watched,
                                          const std::string& file) {
  for (std::string ancestor = parent_of(file); !ancestor.empty(); ancestor = parent_of(ancestor)) {
    if (!path::path_starts_with_components(ancestor, watched) ||
        path::path_components_equal(ancestor, watched))
      return std::nullopt;
    std::lock_guard lock(handler.runtime_state->mutex);
    if (!handler.runtime_state->state.known_directories.contains(ancestor)) return ancestor;
    if (ancestor == "/") return std::nullopt;
  }
  return std::nullopt;
}

bool is_known_file(const Handler& handler, const std::string& file) {
  std::lock_guard lock(handler.runtime_state->mutex);
  return handler.runtime_state->state.files_by_path.contains(file);
}

// A file met again under a new name, or moved back within the lifetime of its removal: recorded
// under `file`.
bool recognised_by_identity(const Handler& handler, const std::string& file,
                            const FileIdentity& identity) {
  const auto now = handler.clock->now();
  std::lock_guard lock(handler.runtime_state->mutex);
  auto& state = handler.runtime_state->state;
  std::erase_if(state.removed_file_identities,
                [&](const auto& entry) { return now - entry.second > kRemovedIdentityLifetime; });
  if (auto known = state.paths_by_file_identity.find(identity);
      known != state.paths_by_file_identity.end()) {
    state.files_by_path.erase(known->second);
    watch_directories_record_file(state, identity, file);
    return true;
  }
  if (state.removed_file_identities.contains(identity)) {
    watch_directories_record_file(state, identity, file);
    return true;
  }
  return false;
}

// True when two consecutive looks agree; the look is stored otherwise.
bool settled(const Handler& handler, const std::string& file, const FileFingerprint& look) {
  std::lock_guard lock(handler.runtime_state->mutex);
  auto& pending = handler.runtime_state->state.pending_paths;
  auto& entry = pending[file];
  if (entry.last_fingerprint != look) {
    entry.last_fingerprint = look;
    return false;
  }
  pending.erase(file);
  return true;
}

asio::awaitable<Result<mf::InputFile>> input_file(const Handler& handler,
                                                  const std::string& watched,
                                                  const std::string& file, common::MediaType type) {
  mf::InputFile item{.absolute_path = file};
  TW_CO_ASSIGN_OR_RETURN(bool own, co_await storage::has_directory_settings(
                                       handler.watch_store, watched, std::optional(type)));
  TW_CO_ASSIGN_OR_RETURN(item.source_params,
                         co_await storage::get_directory_file_params(handler.watch_store, watched));
  TW_CO_ASSIGN_OR_RETURN(item.presets_global, co_await storage::get_directory_media_presets(
                                                  handler.watch_store, watched, type));
  item.has_source_settings_override.value = own;
  co_return item;
}

}  // namespace

void watch_directories_record_scan_result(const Handler& handler,
                                          const DirectoryScanResult& result) {
  std::lock_guard lock(handler.runtime_state->mutex);
  auto& state = handler.runtime_state->state;
  for (const auto& file : result.files)
    watch_directories_record_file(state, file.identity, file.path);
  state.known_directories.insert(result.directories.begin(), result.directories.end());
}

void watch_directories_record_files(const Handler& handler, const std::vector<ScannedFile>& files) {
  std::lock_guard lock(handler.runtime_state->mutex);
  for (const auto& file : files)
    watch_directories_record_file(handler.runtime_state->state, file.identity, file.path);
}

std::shared_ptr<SettlePass> watch_directories_settle_pass() {
  return std::make_shared<ProgramSettlePass>();
}

asio::awaitable<Result<void>> settle_pending_paths(Handler handler) {
  std::vector<std::string> paths;
  std::vector<std::string> watched;
  {
    std::lock_guard lock(handler.runtime_state->mutex);
    for (const auto& [p, pending] : handler.runtime_state->state.pending_paths)
      paths.push_back(p);
    watched = handler.runtime_state->state.watched_directories;
  }
  if (paths.empty()) co_return Result<void>();
  if (watched.empty()) {
    for (const auto& p : paths)
      watch_directories_remove_pending_path(handler, p);
    co_return Result<void>();
  }
  TW_CO_ASSIGN_OR_RETURN(const auto options,
                         co_await watch_directories_load_scan_options(handler.user_settings));
  auto& rt = platform::shell::async_runtime();
  std::vector<mf::InputFile> items;
  std::vector<ScannedFile> candidates;
  std::set<std::string> handed;
  std::map<std::pair<std::string, common::MediaType>, mf::InputFile> built_items;
  for (const auto& p : paths) {
    auto drop = [&] { watch_directories_remove_pending_path(handler, p); };
    const auto root = deepest_watched_directory(watched, p);
    if (!root) {
      drop();
      continue;
    }
    TW_CO_ASSIGN_OR_RETURN(const auto kind, co_await watch_directories_classify_entry(rt, p));
    if (kind == WatchEntryKind::Vanished) {
      watch_directories_forget_path(handler, p);
      drop();
      continue;
    }
    if (kind == WatchEntryKind::Other) {
      drop();
      continue;
    }
    if (kind == WatchEntryKind::Directory) {
      auto scan_options = options;
      TW_CO_ASSIGN_OR_RETURN(
          const auto found,
          co_await watch_directories_scan_directory(rt, *root, p, std::move(scan_options)),
          kScanNewDirectoryKey);
      watch_directories_record_scan_result(handler, found);
      drop();
      continue;
    }
    if (const auto parent = unknown_parent(handler, *root, p)) {
      auto scan_options = options;
      TW_CO_ASSIGN_OR_RETURN(
          const auto found,
          co_await watch_directories_scan_directory(rt, *root, *parent, std::move(scan_options)),
          kScanUnknownParentKey);
      watch_directories_record_scan_result(handler, found);
      drop();
      continue;
    }
    if (is_known_file(handler, p) || !watch_directories_within_depth(*root, p, options.depth) ||
        !is_valid_utf8(p) || file_name_of(p).starts_with(kTemporaryPrefix) ||
        !watch_directories_matches_media_types(p, options)) {
      drop();
      continue;
    }
    TW_CO_ASSIGN_OR_RETURN(const auto look, co_await watch_directories_file_fingerprint(rt, p));
    if (!look) {
      watch_directories_forget_path(handler, p);
      drop();
      continue;
    }
    if (handler.media_files) {
      const auto predicted =
          ext::engine::engine_jobs_output_files_predicted(handler.media_files->engine_state);
      if (std::ranges::find(predicted, p) != predicted.end()) {
        watch_directories_record_files(handler, {ScannedFile{look->identity, p}});
        drop();
        continue;
      }
    }
    if (look->identity && recognised_by_identity(handler, p, *look->identity)) {
      drop();
      continue;
    }
    if (!settled(handler, p, *look)) continue;
    if (!handed.insert(p).second) continue;
    const auto type = watch_directories_extension_media_type(p, options);
    if (!type) continue;
    // A folder's settings for a media type are the same for every file of the pass: read once.
    auto built = built_items.find({*root, *type});
    if (built == built_items.end()) {
      TW_CO_ASSIGN_OR_RETURN(auto item, co_await input_file(handler, *root, p, *type),
                             kBuildInputFileKey);
      built = built_items.emplace(std::pair{*root, *type}, std::move(item)).first;
    }
    mf::InputFile item = built->second;
    item.absolute_path = p;
    items.push_back(std::move(item));
    candidates.push_back(ScannedFile{look->identity, p});
  }
  if (items.empty()) co_return Result<void>();
  if (!handler.hand_over)
    co_return fail(Error("watch-directories-no-media-files").context(kHandleNewFilesKey));
  mf::MediaFileSource from = common::source::WatchDirectories{};
  TW_CO_ASSIGN_OR_RETURN(
      const auto statuses,
      co_await mf::intake_add_files(*handler.hand_over, handler.app.lock(), std::move(items),
                                    std::move(from), mf::NewFilesMode::trigger_if_idle,
                                    &handler.user_settings),
      kHandleNewFilesKey);
  std::vector<ScannedFile> recorded;
  for (auto& candidate : candidates) {
    const auto status = statuses.find(candidate.path);
    if (status == statuses.end() || std::holds_alternative<mf::add_status::Skipped>(status->second))
      continue;
    recorded.push_back(std::move(candidate));
  }
  if (recorded.empty()) co_return Result<void>();
  watch_directories_record_files(handler, recorded);
  co_return Result<void>();
}

}  // namespace tw::features::watchdirectories
