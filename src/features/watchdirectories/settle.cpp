#include "features/watchdirectories/settle.h"

#include <map>
#include <set>
#include <utility>

#include <spdlog/spdlog.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "features/analytics/report.h"
#include "features/ext/engine/job_table.h"
#include "features/watchdirectories/intake.h"
#include "features/watchdirectories/storage.h"
#include "utils/utf8.h"

namespace tw::features::watchdirectories {
namespace asio = boost::asio;
namespace path = zodovud::path;

namespace {

// Two looks at a file count as one stillness time apart with this much less: a pass that came a
// little early still takes the look of its turn.
constexpr std::chrono::milliseconds kDueTolerance{10};
// How often a wait between passes asks whether a writer's close poked it.
constexpr std::chrono::milliseconds kPokeSlice{5};

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

class ProgramSettlePass final : public SettlePass {
 public:
  asio::awaitable<Result<void>> settle_pending_paths(Handler handler) override {
    co_return co_await watchdirectories::settle_pending_paths(std::move(handler));
  }
  // Until the first pending look is one interval old, at most one interval, or a poke.
  asio::awaitable<void> wait(const Handler& handler, std::chrono::milliseconds interval) override {
    auto now = handler.clock->now();
    auto deadline = now + interval;
    {
      std::lock_guard lock(handler.runtime_state->mutex);
      for (const auto& [path, pending] : handler.runtime_state->state.pending_paths)
        if (pending.looked_at) deadline = std::min(deadline, *pending.looked_at + interval);
    }
    for (; now < deadline; now = handler.clock->now()) {
      {
        std::lock_guard lock(handler.runtime_state->mutex);
        if (std::exchange(handler.runtime_state->state.settle_poked, false)) co_return;
      }
      co_await sleep_for(std::min<MonotonicInstant::duration>(kPokeSlice, deadline - now));
    }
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

enum class Look { changed, still, still_written };

// Compares with the last look, which is stored when it differs.
Look compare_look(const Handler& handler, const std::string& file, const FileFingerprint& look,
                  MonotonicInstant now) {
  std::lock_guard lock(handler.runtime_state->mutex);
  auto& entry = handler.runtime_state->state.pending_paths[file];
  if (entry.last_fingerprint != look) {
    entry.last_fingerprint = look;
    entry.looked_at = now;
    return Look::changed;
  }
  return entry.written ? Look::still_written : Look::still;
}

// True when the file is settled: it leaves the pending paths. A file some writer still holds open
// waits for its next turn, however long it has not changed.
bool settle(const Handler& handler, const std::string& file, bool writers, MonotonicInstant now) {
  std::lock_guard lock(handler.runtime_state->mutex);
  auto& pending = handler.runtime_state->state.pending_paths;
  if (writers) {
    pending[file].looked_at = now;
    return false;
  }
  pending.erase(file);
  return true;
}

// A path that cannot be looked at leaves the pending paths and is reported once; an event for it
// brings it back.
void set_aside(const Handler& handler, const std::string& path, const Error& error) {
  bool first = false;
  {
    std::lock_guard lock(handler.runtime_state->mutex);
    auto& state = handler.runtime_state->state;
    state.pending_paths.erase(path);
    first = state.set_aside.insert(path).second;
  }
  if (first)
    report_error_with_user_message(handler.app, kSettlePendingPathsErrorKey, error,
                                   kNewFileMessage);
}

Error not_utf8_error(const std::string& path) {
  return Error(std::string(kNotUtf8Key) + " path=" + utf8_lossy(path));
}

// The engine announced it as its own final output, or predicts it now.
bool own_output(const Handler& handler, const std::string& file) {
  {
    std::lock_guard lock(handler.runtime_state->mutex);
    if (handler.runtime_state->state.own_outputs.erase(file) > 0) return true;
  }
  if (!handler.media_files) return false;
  const auto predicted =
      ext::engine::engine_jobs_output_files_predicted(handler.media_files->engine_state);
  return std::ranges::find(predicted, file) != predicted.end();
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

namespace {

// The handed-over files as the store keeps them, written whole under the handler's persist lock
// so that a later snapshot is never overwritten by an earlier one.
asio::awaitable<Result<void>> persist_handed_over(const Handler& handler) {
  auto guard = co_await handler.persist_lock->lock();
  std::vector<storage::HandedOverRecord> records;
  {
    std::lock_guard lock(handler.runtime_state->mutex);
    for (const auto& [path, file] : handler.runtime_state->state.handed_over)
      records.push_back({path, file.identity, file.file_id});
  }
  std::ranges::sort(records, {}, &storage::HandedOverRecord::path);
  co_return co_await storage::set_handed_over(handler.watch_store, std::move(records));
}

void report_persist_failure(const Result<void>& persisted) {
  if (!persisted) analytics::report_non_fatal_error(kPersistKey, persisted.error());
}

// Forgets the handed-over files whose jobs ended, or were removed, until none is left.
asio::awaitable<void> follow_handed_over(Handler handler) {
  for (;;) {
    bool changed = false;
    {
      std::lock_guard lock(handler.runtime_state->mutex);
      auto& state = handler.runtime_state->state;
      for (auto it = state.handed_over.begin(); it != state.handed_over.end();) {
        auto& file = it->second;
        const auto job =
            ext::engine::engine_jobs_get(handler.media_files->engine_state, file.file_id);
        if (job) file.job_seen = true;
        // Without a job: removed once one was seen, or when the file is no longer listed.
        const bool done = job ? std::holds_alternative<ext::engine::JobCompleted>(*job) ||
                                    std::holds_alternative<ext::engine::JobError>(*job)
                              : file.job_seen || (!file.file_id.empty() &&
                                                  !mf::media_files_handler_get_file(
                                                      *handler.media_files, file.file_id));
        if (done) {
          it = state.handed_over.erase(it);
          changed = true;
        } else {
          ++it;
        }
      }
    }
    if (changed) report_persist_failure(co_await persist_handed_over(handler));
    {
      std::lock_guard lock(handler.runtime_state->mutex);
      auto& state = handler.runtime_state->state;
      if (state.handed_over.empty()) {
        state.following = false;
        co_return;
      }
    }
    co_await sleep_for(kFollowInterval);
  }
}

void start_following(const Handler& handler) {
  if (!handler.media_files) return;
  {
    std::lock_guard lock(handler.runtime_state->mutex);
    auto& state = handler.runtime_state->state;
    if (state.following || state.handed_over.empty()) return;
    state.following = true;
  }
  if (auto app = handler.app.lock()) app->spawn(follow_handed_over(handler));
}

// Whether the hand-over may show the pop-over: a settle pass's batch does, as every door's; the
// files handed over again at start-up were added by an earlier run and do not.
enum class Popover : bool { kKeepHidden, kShow };
inline constexpr Popover kShowPopover = Popover::kShow;

// The one hand-over of watched files: kept in the store first, so that a crash between the two
// loses nothing, then handed over; the files not answered `Skipped` become known and are followed
// until their jobs end. Answers how many were recorded.

asio::awaitable<Result<std::size_t>> hand_over_files(const Handler& handler,
                                                     std::vector<mf::InputFile> items,
                                                     std::vector<ScannedFile> candidates,
                                                     Popover popover = Popover::kKeepHidden) {
  if (!handler.hand_over)
    co_return fail(Error("watch-directories-no-media-files").context(kHandleNewFilesKey));
  {
    std::lock_guard lock(handler.runtime_state->mutex);
    for (const auto& candidate : candidates)
      handler.runtime_state->state.handed_over.insert_or_assign(
          candidate.path, HandedOverFile{.identity = candidate.identity});
  }
  report_persist_failure(co_await persist_handed_over(handler));
  mf::MediaFileSource from = common::source::WatchDirectories{};
  constexpr auto mode = mf::NewFilesMode::trigger_if_idle;
  // Two statements, not one conditional: g++ 12 destroys a conditional's awaited temporaries twice.
  Result<std::map<std::string, mf::FileAddStatus>> statuses;
  if (popover == Popover::kShow)
    statuses =
        co_await mf::intake_add_files(*handler.hand_over, handler.app.lock(), std::move(items),
                                      std::move(from), mode, &handler.user_settings);
  else
    statuses = co_await handler.hand_over->hand_over(std::move(items), std::move(from), mode);
  std::size_t recorded = 0;
  {
    std::lock_guard lock(handler.runtime_state->mutex);
    auto& handed = handler.runtime_state->state.handed_over;
    for (auto& candidate : candidates) {
      std::optional<std::string> id;
      if (!statuses) {
        // Nothing says the files were taken: kept, they are handed over again at the next start.
        continue;
      }
      if (const auto status = statuses->find(candidate.path); status != statuses->end()) {
        if (const auto* added = std::get_if<mf::add_status::Added>(&status->second)) id = added->id;
        if (const auto* again = std::get_if<mf::add_status::AlreadyExists>(&status->second))
          id = again->id;
      }
      if (!id) {
        handed.erase(candidate.path);
        continue;
      }
      auto& file = handed[candidate.path];
      // Handed over again (written before its job began): the same job, maybe seen already.
      if (file.file_id != *id) file.job_seen = false;
      file.file_id = *id;
      file.identity = candidate.identity;
      // Written again while it was being handed over: it settles once more and is handed over
      // again, so it must not become known, which would drop it at its next look.
      if (handler.runtime_state->state.pending_paths.contains(candidate.path)) continue;
      watch_directories_record_file(handler.runtime_state->state, candidate.identity,
                                    candidate.path);
      ++recorded;
    }
  }
  report_persist_failure(co_await persist_handed_over(handler));
  if (!statuses) co_return fail(std::move(statuses).error().context(kHandleNewFilesKey));
  start_following(handler);
  co_return recorded;
}

}  // namespace

asio::awaitable<Result<void>> watch_directories_resume_handed_over(Handler handler) {
  TW_CO_ASSIGN_OR_RETURN(auto records, co_await storage::get_handed_over(handler.watch_store));
  if (records.empty()) co_return Result<void>();
  std::vector<std::string> watched;
  {
    std::lock_guard lock(handler.runtime_state->mutex);
    watched = handler.runtime_state->state.watched_directories;
  }
  TW_CO_ASSIGN_OR_RETURN(const auto options,
                         co_await watch_directories_load_scan_options(handler.user_settings));
  auto& rt = platform::shell::async_runtime();
  std::vector<mf::InputFile> items;
  std::vector<ScannedFile> candidates;
  for (const auto& record : records) {
    const auto root = deepest_watched_directory(watched, record.path);
    const auto type = watch_directories_extension_media_type(record.path, options);
    if (!root || !type || !is_valid_utf8(record.path) || own_output(handler, record.path)) continue;
    // Only the very file that was handed over: not one that took its name meanwhile.
    auto look = co_await watch_directories_file_fingerprint(rt, record.path);
    if (!look || !*look || (*look)->identity != record.identity) continue;
    TW_CO_ASSIGN_OR_RETURN(auto item, co_await input_file(handler, *root, record.path, *type),
                           kBuildInputFileKey);
    items.push_back(std::move(item));
    candidates.push_back(ScannedFile{record.identity, record.path});
  }
  if (items.empty()) co_return co_await persist_handed_over(handler);
  spdlog::info("watched files handed over again, not done when the program last ended: {}",
               items.size());
  TW_CO_ASSIGN_OR_RETURN(const auto recorded, co_await hand_over_files(handler, std::move(items),
                                                                       std::move(candidates)));
  (void)recorded;
  co_return Result<void>();
}

asio::awaitable<Result<void>> settle_pending_paths(Handler handler) {
  const auto now = handler.clock->now();
  std::vector<std::string> paths;
  std::vector<std::string> watched;
  {
    std::lock_guard lock(handler.runtime_state->mutex);
    // A path looked at less than one interval ago, by a pass a writer's close brought forward,
    // waits for its turn.
    for (const auto& [p, pending] : handler.runtime_state->state.pending_paths)
      if (!pending.looked_at || now - *pending.looked_at >= kSettleInterval - kDueTolerance)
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
    const bool utf8 = is_valid_utf8(p);
    auto kind = co_await watch_directories_classify_entry(rt, p);
    if (!kind) {
      set_aside(handler, p, utf8 ? kind.error() : not_utf8_error(p));
      continue;
    }
    if (*kind == WatchEntryKind::Vanished) {
      watch_directories_forget_path(handler, p);
      drop();
      continue;
    }
    if (*kind == WatchEntryKind::Other) {
      drop();
      continue;
    }
    if (*kind == WatchEntryKind::Directory) {
      auto scan_options = options;
      auto found = co_await watch_directories_scan_directory(rt, *root, p, std::move(scan_options));
      if (!found) {
        set_aside(handler, p, std::move(found).error().context(kScanNewDirectoryKey));
        continue;
      }
      watch_directories_record_scan_result(handler, *found);
      drop();
      continue;
    }
    if (const auto parent = unknown_parent(handler, *root, p)) {
      auto scan_options = options;
      auto found =
          co_await watch_directories_scan_directory(rt, *root, *parent, std::move(scan_options));
      if (!found) {
        set_aside(handler, p, std::move(found).error().context(kScanUnknownParentKey));
        continue;
      }
      watch_directories_record_scan_result(handler, *found);
      drop();
      continue;
    }
    if (is_known_file(handler, p) || !watch_directories_within_depth(*root, p, options.depth)) {
      drop();
      continue;
    }
    // Said, not dropped in silence: the rest of the program carries only UTF-8 paths.
    if (!utf8) {
      set_aside(handler, p, not_utf8_error(p));
      continue;
    }
    if (file_name_of(p).starts_with(kTemporaryPrefix) ||
        !watch_directories_matches_media_types(p, options)) {
      drop();
      continue;
    }
    auto look = co_await watch_directories_file_fingerprint(rt, p);
    if (!look) {
      set_aside(handler, p, look.error());
      continue;
    }
    if (!*look) {
      watch_directories_forget_path(handler, p);
      drop();
      continue;
    }
    if (own_output(handler, p)) {
      watch_directories_record_files(handler, {ScannedFile{(*look)->identity, p}});
      drop();
      continue;
    }
    if ((*look)->identity && recognised_by_identity(handler, p, *(*look)->identity)) {
      drop();
      continue;
    }
    const auto compared = compare_look(handler, p, **look, now);
    if (compared == Look::changed) continue;
    // Where the file system cannot tell whether a writer holds the file, the watcher's word does:
    // written since the last close.
    const auto writers = co_await watch_directories_file_has_writers(rt, p);
    if (!settle(handler, p, writers.value_or(compared == Look::still_written), now)) continue;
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
    candidates.push_back(ScannedFile{(*look)->identity, p});
  }
  if (items.empty()) co_return Result<void>();
  TW_CO_ASSIGN_OR_RETURN(
      const auto recorded,
      co_await hand_over_files(handler, std::move(items), std::move(candidates), kShowPopover));
  (void)recorded;
  co_return Result<void>();
}

}  // namespace tw::features::watchdirectories
