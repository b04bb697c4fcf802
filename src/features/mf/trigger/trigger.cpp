#include "features/mf/trigger/trigger.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "features/analytics/report.h"
#include "features/ext/engine/debug_traces.h"
#include "features/ext/engine/execution_context.h"
#include "features/ext/engine/iteration_records.h"
#include "features/ext/engine/job_task.h"
#include "features/ext/engine/js_extension.h"
#include "features/ext/engine/known_errors.h"
#include "features/ext/jsbridge/hooks.h"
#include "features/ext/storage/storage.h"
#include "features/ext/storage/variables.h"
#include "features/frontend_events/state.h"
#include "features/mediapresets/file_settings.h"
#include "features/mediapresets/normalize.h"
#include "features/mediapresets/presets_merge.h"
#include "features/mf/analytics.h"
#include "features/mf/media_files_status.h"
#include "features/mf/output_file/files_params.h"
#include "features/mf/per_file_params.h"
#include "lib/runtime/join_set.h"
#include "lib/runtime/runtime.h"
#include "utils/random.h"
#include "zodovud/path/fs.h"

namespace tw::features::mf {
namespace {

namespace engine = ext::engine;
namespace blocking = zodovud::path::blocking;
using common::MediaType;
using engine::JobErrorKind;

constexpr std::size_t kProbeNameLength = 12;
constexpr char kCheckTaskFailedKey[] = "trigger-execution-check-task-failed";

// What a run reads of a tracked file, in the run's own copy: the preview's path and the size are
// left out, since no step of the run reads them.
struct RunFile {
  std::string id;
  std::string input_path;
  std::optional<nlohmann::json> presets_global;
  MediaType media_type = MediaType::video;
  common::MediaFileSource source;
};
}  // namespace

// Every tracked file as a run reads it, in ascending byte order of the ids, with the count of
// changes of the tracked files it was copied at. One block of records, shared by the runs and the
// checks read ahead, rather than a tree of copied records; copied again only once the tracked
// files changed. At ten thousand tracked files, most of them done, walking and copying the
// tracked files at every job's end was the largest step of every run.
struct TrackedRunFiles {
  std::uint64_t changes = 0;
  std::vector<RunFile> files;
};

namespace {

// A run's candidates: some of the tracked files, in their order.
class RunFiles {
 public:
  explicit RunFiles(std::shared_ptr<const TrackedRunFiles> tracked)
      : tracked_(std::move(tracked)) {}
  const RunFile& operator[](std::size_t i) const { return tracked_->files[picked_[i]]; }
  std::size_t size() const { return picked_.size(); }
  void pick(std::uint32_t at) { picked_.push_back(at); }

 private:
  std::shared_ptr<const TrackedRunFiles> tracked_;
  // Positions in the tracked files, ascending.
  std::vector<std::uint32_t> picked_;
};

// --- checks on the blocking pool ---------------------------------------------------------------

// A failure of a known kind found before the job's extension runs.
struct KnownFailure {
  JobErrorKind kind;
  std::string text;
};

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

std::string os_error_text(int err) {
  return Error::os(err).message();
}

KnownFailure input_failure(const std::string& path, std::string_view operation, int err) {
  const std::string error = os_error_text(err);
  if (err == ENOENT || err == ENOTDIR) {
    return {JobErrorKind::input_file_unavailable,
            fmt::format("input-file-unavailable path={} operation={} error={}", path, operation,
                        error)};
  }
  if (err == EACCES || err == EPERM) {
    return {
        JobErrorKind::input_file_unreadable,
        fmt::format("input-file-unreadable path={} operation={} error={}", path, operation, error)};
  }
  return {
      JobErrorKind::input_file_unreadable,
      fmt::format("input-file-access-error path={} operation={} error={}", path, operation, error)};
}

// What a passed input check read of the file's metadata: every change of the file, of its content
// or of its access rights moves at least one of them.
struct InputIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const InputIdentity&) const = default;
};

std::int64_t nanoseconds_of(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

InputIdentity identity_of(const struct stat& metadata) {
  return {metadata.st_dev,
          metadata.st_ino,
          metadata.st_mode,
          metadata.st_uid,
          metadata.st_gid,
          metadata.st_size,
          nanoseconds_of(metadata.st_mtim),
          nanoseconds_of(metadata.st_ctim)};
}

// The metadata, an open and a one-byte read; reading nothing of an empty file passes. The path is
// walked once, by the open, and the metadata read from the open file: a scheduling run checks
// every queued input at every job's end, and walking each path twice was a sixth of that. What a
// failed open means is then asked of the path, so that a missing file still fails its metadata
// read and a folder is still no file. The open neither waits nor takes a terminal, so that a path
// that became something else than a regular file is only looked at, as a metadata read is.
// `seen`, when given, takes the metadata of a file that passed.
std::optional<KnownFailure> check_input_file(const std::string& path, InputIdentity* seen) {
  const auto not_a_file = [&] {
    return KnownFailure{JobErrorKind::input_file_unavailable,
                        fmt::format("input-path-is-not-file path={}", path)};
  };
  if (int err = blocking::injected_fault("stat", path)) return input_failure(path, "metadata", err);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int open_error = errno;
    auto metadata = blocking::stat_path(path);
    if (!metadata) return input_failure(path, "metadata", metadata.error().os_errno());
    if (!S_ISREG(metadata->st_mode)) return not_a_file();
    return input_failure(path, "open", open_error);
  }
  FdCloser closer{fd};
  struct stat metadata {};
  if (::fstat(fd, &metadata) != 0) return input_failure(path, "metadata", errno);
  if (!S_ISREG(metadata.st_mode)) return not_a_file();
  if (int err = blocking::injected_fault("open", path)) return input_failure(path, "open", err);
  if (int err = blocking::injected_fault("read", path)) return input_failure(path, "read", err);
  char byte = 0;
  ssize_t n = 0;
  do {
    n = ::read(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return input_failure(path, "read", errno);
  if (seen) *seen = identity_of(metadata);
  return std::nullopt;
}

std::optional<KnownFailure> check_input_file(const std::string& path) {
  return check_input_file(path, nullptr);
}

enum class LookAgain : std::uint8_t { unchanged, changed, faulted };

// Whether a file that passed a whole check is still as that check saw it, by its metadata read
// again by its path: a file whose metadata is unchanged opens and reads as it did, and the
// metadata read alone is a third of the whole check. A fault injected at any step of the whole
// check is answered as such, so that a whole check meets it.
LookAgain look_again(const std::string& path, const InputIdentity& seen) {
  for (const std::string_view step : {"stat", "open", "read"})
    if (blocking::injected_fault(step, path) != 0) return LookAgain::faulted;
  struct stat metadata {};
  if (::stat(path.c_str(), &metadata) != 0) return LookAgain::changed;
  return identity_of(metadata) == seen ? LookAgain::unchanged : LookAgain::changed;
}

// Creates the directory with its parents, then writes and deletes an empty probe file in it.
std::optional<KnownFailure> check_output_directory(const std::string& directory) {
  auto output_failure = [&](std::string_view key, const std::string& error) {
    return KnownFailure{JobErrorKind::output_directory_unavailable,
                        fmt::format("{} path={} error={}", key, directory, error)};
  };
  if (auto made = blocking::create_dir_all(directory); !made)
    return output_failure("output-directory-create-error", made.error().full_text());
  auto probe = zodovud::path::fs_join_path_to_string(
      {directory, std::string(kWriteTestPrefix) + random_alphanumeric(kProbeNameLength)});
  if (!probe) return output_failure("output-directory-probe-path-error", probe.error().full_text());
  if (int err = blocking::injected_fault("open", *probe))
    return output_failure("output-directory-write-error", os_error_text(err));
  const int fd = ::open(probe->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return output_failure("output-directory-write-error", os_error_text(errno));
  ::close(fd);
  (void)blocking::remove_file(*probe);
  return std::nullopt;
}

boost::asio::awaitable<std::optional<KnownFailure>> run_check(
    runtime::Runtime& rt, std::optional<KnownFailure> (*check)(const std::string&),
    std::string path) {
  auto body = [check, path = std::move(path)] { return check(path); };
  auto checked =
      co_await runtime::run_blocking(rt.blocking_executor(), std::move(body), kCheckTaskFailedKey);
  if (!checked) {
    // The task itself failed: count it as an access failure of the input.
    co_return KnownFailure{JobErrorKind::input_file_unreadable, checked.error().full_text()};
  }
  co_return std::move(*checked);
}

// The input checks of several files in one task on the blocking pool, in their order, each
// answered as `run_check` answers it: a run over thousands of queued files whose media type has
// no free place would otherwise hop to the pool and back once per file, at every job's end.
boost::asio::awaitable<std::vector<std::optional<KnownFailure>>> run_input_checks_in_one_task(
    runtime::Runtime& rt, std::shared_ptr<const RunFiles> files,
    std::vector<std::uint32_t> positions) {
  const std::size_t count = positions.size();
  auto body = [files = std::move(files), positions = std::move(positions)] {
    std::vector<std::optional<KnownFailure>> failures;
    failures.reserve(positions.size());
    for (const std::uint32_t position : positions) {
      try {
        failures.push_back(check_input_file((*files)[position].input_path));
      } catch (...) {
        failures.push_back(KnownFailure{JobErrorKind::input_file_unreadable,
                                        Error(std::string(kCheckTaskFailedKey)).full_text()});
      }
    }
    return failures;
  };
  auto checked =
      co_await runtime::run_blocking(rt.blocking_executor(), std::move(body), kCheckTaskFailedKey);
  if (checked) co_return std::move(*checked);
  // Only the list itself could not be made: every file counts as unreadable, as a failed check.
  std::vector<std::optional<KnownFailure>> failures(
      count, KnownFailure{JobErrorKind::input_file_unreadable, checked.error().full_text()});
  co_return failures;
}

// The checks go to several blocking threads at once, each a run of the files in their order, a
// part for every `kChecksPerPart` files and at most `kMostCheckParts`: one thread took about
// 7 ms a thousand files, at every job's end, while the freed place stayed empty.
constexpr std::size_t kChecksPerPart = 128;
constexpr std::size_t kMostCheckParts = 8;
// The first queued files are the ones a run starts, so theirs is a short part of its own: the
// run's first file with a free place waited for a whole part, an eighth of every queued file,
// before its presets and output folder were read beside the other parts.
constexpr std::size_t kLeadChecks = 16;

// --- checks made ahead, between runs ----------------------------------------------------------

// Below the jobs' tools and the program's own steps, which take a core from these threads at
// once; at the lowest priority the checks got too little of a machine running four tools to be
// done by the next run.
constexpr int kLowPriorityNice = 10;

// Threads of low priority for the checks made between runs: they take what the machine has
// spare beside the jobs, and nothing waits for them.
class LowPriorityThreads {
 public:
  explicit LowPriorityThreads(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
      threads_.emplace_back([this] { serve(); });
  }
  ~LowPriorityThreads() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
      t.join();
  }
  LowPriorityThreads(const LowPriorityThreads&) = delete;
  LowPriorityThreads& operator=(const LowPriorityThreads&) = delete;

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

 private:
  void serve() {
    // A failure leaves the thread at the priority it had: the checks are then only not kept out
    // of the jobs' way.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kLowPriorityNice);
    (void)::pthread_setname_np(::pthread_self(), "ahead-checks");
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
        if (stopping_) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

constexpr std::size_t kAheadCheckThreads = 6;
// Small parts, so that a next run that comes before all of them are done takes most of them.
constexpr std::size_t kChecksPerAheadPart = 256;

// A file's last whole check made between runs that it passed, and when it was made; `at` is the
// clock's zero when there is none. `looked` is when the file was last found as that check saw it.
struct CheckedInput {
  InputIdentity identity;
  std::chrono::steady_clock::time_point at;
  std::chrono::steady_clock::time_point looked;
  bool known() const { return at != std::chrono::steady_clock::time_point{}; }
};

// A file that passed a whole check between runs is checked by its metadata alone, until the
// metadata moves or this long after that whole check: what metadata cannot show (a read error, a
// denial that no access right shows) is still met within that time.
constexpr auto kWholeCheckAge = std::chrono::seconds(2);

// The input checks of the files a run left queued, begun as it ends. The next run takes the
// passes that arrived for files still queued under the same id and path, and checks every other
// file itself: a file found failing here is checked again there, so that a check made ahead can
// delay a file's report by one run but never make one. A file that takes a place is always
// checked whole in its own run.
struct ChecksAhead {
  std::shared_ptr<const RunFiles> files;
  // Positions in `files`, ascending.
  std::vector<std::uint32_t> positions;
  // Where each part's indexes into `positions` begin, then the count of positions.
  std::vector<std::size_t> starts;
  // By index into `positions`: the whole checks the file passed before, as the runs carried them.
  std::vector<CheckedInput> known;
  // By index into `positions`, each part writing only its own: the file's whole check when it
  // passed this time, none when it did not.
  std::vector<CheckedInput> found;
  std::unique_ptr<std::atomic<bool>[]> arrived;
  // Set by the run that takes the checks: parts not done by then stop, unused.
  std::atomic<bool> dropped{false};
  // How long a file found as its last whole check saw it is taken as found so again.
  std::chrono::milliseconds held_for{0};
};

// What a run takes of the checks made since the last one, by index into its queued files.
struct TakenChecks {
  std::vector<bool> passed;
  // The whole checks each file passed so far, carried to the checks of the run's end.
  std::vector<CheckedInput> known;
};

}  // namespace

struct RunCarryOver {
  LowPriorityThreads threads{kAheadCheckThreads};
  std::shared_ptr<ChecksAhead> ahead;

  ~RunCarryOver() {
    if (ahead) ahead->dropped.store(true);
  }
};

namespace {

CheckedInput check_ahead(const std::string& path, const CheckedInput& known,
                         std::chrono::steady_clock::time_point now,
                         std::chrono::milliseconds held_for) {
  if (known.known() && now - known.at < kWholeCheckAge) {
    if (now - known.looked < held_for) return known;
    const LookAgain looked = look_again(path, known.identity);
    if (looked == LookAgain::unchanged) {
      CheckedInput again = known;
      again.looked = now;
      return again;
    }
    // Left to the next run's own check, which asks for the fault again.
    if (looked == LookAgain::faulted) return {};
  }
  CheckedInput checked{{}, now, now};
  if (check_input_file(path, &checked.identity)) return {};
  return checked;
}

void check_ahead_part(const std::shared_ptr<ChecksAhead>& ahead, std::size_t part) {
  constexpr std::size_t kDroppedLookEvery = 32;
  const auto now = std::chrono::steady_clock::now();
  for (std::size_t i = ahead->starts[part]; i < ahead->starts[part + 1]; ++i) {
    if ((i - ahead->starts[part]) % kDroppedLookEvery == 0 && ahead->dropped.load()) return;
    try {
      ahead->found[i] = check_ahead((*ahead->files)[ahead->positions[i]].input_path,
                                    ahead->known[i], now, ahead->held_for);
    } catch (...) {
      // Counts as not passed: the next run checks the file itself.
      ahead->found[i] = {};
    }
  }
  ahead->arrived[part].store(true, std::memory_order_release);
}

// Begins the checks of the files the run left queued (`left`: positions in `files`, ascending,
// among them at most the run's `queued`, whose whole checks so far `taken` carries).
void leave_checks_ahead(const Handler& handler, std::shared_ptr<const RunFiles> files,
                        std::vector<std::uint32_t> left, const std::vector<std::uint32_t>& queued,
                        const TakenChecks& taken) {
  auto& carried = handler.run_carry_over->carried;
  if (left.empty()) return;
  if (!carried) carried = std::make_shared<RunCarryOver>();
  auto ahead = std::make_shared<ChecksAhead>();
  ahead->held_for = handler.run_carry_over->passes_held_for;
  ahead->files = std::move(files);
  ahead->positions = std::move(left);
  const std::size_t count = ahead->positions.size();
  ahead->known.resize(count);
  for (std::size_t i = 0, q = 0; i < count; ++i) {
    while (q < queued.size() && queued[q] < ahead->positions[i])
      ++q;
    if (q < queued.size() && queued[q] == ahead->positions[i] && q < taken.known.size())
      ahead->known[i] = taken.known[q];
  }
  ahead->found.resize(count);
  for (std::size_t first = 0; first < count; first += kChecksPerAheadPart)
    ahead->starts.push_back(first);
  ahead->starts.push_back(count);
  const std::size_t made = ahead->starts.size() - 1;
  ahead->arrived = std::make_unique<std::atomic<bool>[]>(made);
  carried->ahead = ahead;
  for (std::size_t part = 0; part < made; ++part)
    carried->threads.post([ahead, part] { check_ahead_part(ahead, part); });
}

// Takes the checks the last run left, stopping what of them is not done: by index into `queued`
// (positions in `files`, ascending), whether the file passed a check made since the last run, and
// the whole checks it passed so far.
TakenChecks take_checks_ahead(const Handler& handler, const RunFiles& files,
                              const std::vector<std::uint32_t>& queued) {
  TakenChecks taken{std::vector<bool>(queued.size(), false), {}};
  auto& carried = handler.run_carry_over->carried;
  if (!carried || !carried->ahead) return taken;
  std::shared_ptr<ChecksAhead> ahead = std::move(carried->ahead);
  ahead->dropped.store(true);
  taken.known.resize(queued.size());
  const std::size_t parts = ahead->starts.size() - 1;
  std::vector<bool> arrived(parts);
  for (std::size_t part = 0; part < parts; ++part)
    arrived[part] = ahead->arrived[part].load(std::memory_order_acquire);
  const RunFiles& before = *ahead->files;
  std::size_t j = 0, part = 0;
  const std::size_t count = ahead->positions.size();
  for (std::size_t i = 0; i < queued.size(); ++i) {
    const RunFile& file = files[queued[i]];
    while (j < count && before[ahead->positions[j]].id < file.id)
      ++j;
    if (j == count) break;
    while (ahead->starts[part + 1] <= j)
      ++part;
    const RunFile& then = before[ahead->positions[j]];
    if (then.id != file.id || then.input_path != file.input_path) continue;
    // A part not done may still be writing its findings; what was known before it stays true.
    if (arrived[part]) {
      taken.passed[i] = ahead->found[j].known();
      taken.known[i] = ahead->found[j];
    } else {
      taken.known[i] = ahead->known[j];
    }
  }
  // The last run's list is freed beside the jobs, not in this run's way.
  carried->threads.post([done = std::move(ahead)] {});
  return taken;
}

// The input checks of a run's queued files, begun together as the run starts and taken in the
// files' order as the run reaches each file. Waiting for them where each file's turn came put
// them between one job's end and the next one's start, at every job's end; read ahead they are
// made while the run counts, reads the presets and checks the output folder. Each file is still
// judged by one check, and its answer still decides, reports and ends its job in its turn.
class InputChecks {
 public:
  static constexpr std::uint32_t kNotChecked = UINT32_MAX;
  static constexpr std::uint32_t kPassedAhead = UINT32_MAX - 1;

  // `queued`: positions in `files`, ascending; `passed_ahead`, by index into `queued`: the file
  // passed a check made since the last run and is checked here only should it take a place. The
  // first queued files are checked here whatever they passed, since a run starts its first ones.
  // The checks read the paths from `files` itself.
  InputChecks(runtime::Runtime& rt, std::shared_ptr<const RunFiles> files,
              const std::vector<std::uint32_t>& queued, const std::vector<bool>& passed_ahead)
      : rt_(rt), checking_(rt.executor()), files_(files), slots_(files->size(), kNotChecked) {
    std::vector<std::uint32_t> checked;
    checked.reserve(queued.size());
    for (std::size_t i = 0; i < queued.size(); ++i) {
      if (i >= kLeadChecks && passed_ahead[i]) {
        slots_[queued[i]] = kPassedAhead;
      } else {
        slots_[queued[i]] = static_cast<std::uint32_t>(checked.size());
        checked.push_back(queued[i]);
      }
    }
    start(checked);
  }

  // The answer for the file at `position`: the one read ahead when the run began with its job
  // queued, else (a finished job restarted in this run, or a file that passed between the runs and
  // takes a place now) one made now.
  boost::asio::awaitable<std::optional<KnownFailure>> take(std::uint32_t position) {
    const std::uint32_t slot = slots_[position];
    if (slot == kNotChecked || slot == kPassedAhead)
      co_return co_await run_check(rt_, check_input_file, (*files_)[position].input_path);
    while (!arrived_[part_of(slot)]) {
      auto ended = co_await checking_.join_next();
      if (!ended) break;
      settle(std::move(*ended));
    }
    co_return std::move(answers_[slot]);
  }

  // The answer of a file that cannot start in this run, when it is already there: most of a
  // run's files only have their answer taken, and a wait for each would cost a coroutine of its
  // own.
  std::optional<std::optional<KnownFailure>> take_arrived(std::uint32_t position) {
    const std::uint32_t slot = slots_[position];
    if (slot == kPassedAhead) return std::optional<std::optional<KnownFailure>>(std::in_place);
    if (slot == kNotChecked || !arrived_[part_of(slot)]) return std::nullopt;
    return std::optional<std::optional<KnownFailure>>(std::in_place, std::move(answers_[slot]));
  }

 private:
  void start(const std::vector<std::uint32_t>& queued) {
    const std::size_t count = queued.size();
    if (count == 0) return;
    answers_.resize(count);
    starts_.push_back(0);
    const std::size_t lead = count > kChecksPerPart ? kLeadChecks : 0;
    if (lead > 0) starts_.push_back(lead);
    const std::size_t rest = count - lead;
    const std::size_t parts = std::clamp<std::size_t>(rest / kChecksPerPart, 1, kMostCheckParts);
    const std::size_t share = (rest + parts - 1) / parts;
    for (std::size_t first = lead + share; first < count; first += share)
      starts_.push_back(first);
    starts_.push_back(count);
    for (std::size_t part = 0; part + 1 < starts_.size(); ++part) {
      std::vector<std::uint32_t> positions(
          queued.begin() + static_cast<std::ptrdiff_t>(starts_[part]),
          queued.begin() + static_cast<std::ptrdiff_t>(starts_[part + 1]));
      parts_.emplace(
          checking_.spawn(run_input_checks_in_one_task(rt_, files_, std::move(positions))), part);
    }
    arrived_.assign(parts_.size(), false);
  }

  std::size_t part_of(std::uint32_t slot) const {
    return static_cast<std::size_t>(std::ranges::upper_bound(starts_, slot) - starts_.begin()) - 1;
  }

  void settle(runtime::JoinOutcome<std::vector<std::optional<KnownFailure>>> ended) {
    const std::size_t part = parts_.at(ended.id);
    const std::size_t first = starts_[part];
    const std::size_t last = starts_[part + 1];
    for (std::size_t i = first; i < last; ++i) {
      if (ended.value) {
        answers_[i] = std::move((*ended.value)[i - first]);
      } else {
        // The part's task itself failed: each of its files counts as unreadable.
        answers_[i] =
            KnownFailure{JobErrorKind::input_file_unreadable, ended.value.error().full_text()};
      }
    }
    arrived_[part] = true;
  }

  runtime::Runtime& rt_;
  runtime::JoinSet<std::vector<std::optional<KnownFailure>>> checking_;
  std::shared_ptr<const RunFiles> files_;
  // Each file's place among the checked ones, by its position in the run's files.
  std::vector<std::uint32_t> slots_;
  // Where each part's places begin, in their order, and after them the count of places.
  std::vector<std::size_t> starts_;
  // Each part's number, by the part's id in the set.
  std::map<std::uint64_t, std::size_t> parts_;
  std::vector<bool> arrived_;
  std::vector<std::optional<KnownFailure>> answers_;
};

// --- the run's pieces ------------------------------------------------------------------------

boost::asio::awaitable<void> enqueued_traces(const engine::Engine& executor,
                                             const std::vector<engine::JobQueued>& jobs) {
  if (jobs.empty()) co_return;
  std::vector<Result<engine::DebugTrace>> batch;
  batch.reserve(jobs.size());
  for (const engine::JobQueued& job : jobs)
    batch.push_back(engine::debug_trace_new(job.input_file_path, job.id, std::nullopt,
                                            engine::event::JobEnqueued{}));
  co_await engine::debug_trace_insert(executor.database, std::move(batch));
}

bool job_is_busy(const engine::Job& job) {
  return std::holds_alternative<engine::JobPending>(job) ||
         std::holds_alternative<engine::JobRunning>(job);
}
bool job_is_finished(const engine::Job& job) {
  return std::holds_alternative<engine::JobCompleted>(job) ||
         std::holds_alternative<engine::JobError>(job);
}

// Where a file's job stands, read without copying the job: a finished job holds its outputs and
// shared values.
enum class JobPhase : std::uint8_t { none, queued, busy, finished };
JobPhase phase_of(const engine::Job& job) {
  if (job_is_busy(job)) return JobPhase::busy;
  if (job_is_finished(job)) return JobPhase::finished;
  return JobPhase::queued;
}

struct Queueing {
  // The jobs inserted, in the files' order.
  std::vector<engine::JobQueued> inserted;
  // The positions of the candidates whose job is Queued (those just inserted too), ascending.
  std::vector<std::uint32_t> queued;
  // Where each candidate's job stood then, by its position.
  std::vector<JobPhase> phases;
};

// The tracked files as the last run copied them, unless they changed since: the count of changes
// is read before the copy, so that a change made meanwhile has the next run copy them again.
std::shared_ptr<const TrackedRunFiles> tracked_files(const Handler& handler) {
  auto& kept = handler.run_carry_over->tracked;
  const std::uint64_t changes = handler.state->changes();
  if (kept && kept->changes == changes) return kept;
  auto copy = std::make_shared<TrackedRunFiles>();
  copy->changes = changes;
  handler.state->read([&](const MediaFilesState& s) {
    copy->files.reserve(s.files.size());
    for (const auto& [id, file] : s.files)
      copy->files.push_back(
          RunFile{id, file.input_path, file.presets_global, file.media_type, file.source});
  });
  kept = copy;
  return copy;
}

struct RunCandidates {
  std::shared_ptr<const RunFiles> files;
  Queueing queueing;
};

// The run's candidate set, and a Queued job for every candidate without one, under one hold of
// the job table's lock. Both tables are ordered by id, so one walk side by side finds each file's
// job without a search. A run that restarts nothing skips every finished job's file at its turn,
// and nothing else of the run reads such a file, so its set leaves them out, as it leaves out the
// files whose cancellation was asked for or whose restart is suppressed.
RunCandidates candidates_with_jobs(const Handler& handler, bool force_restart_all) {
  const std::shared_ptr<const TrackedRunFiles> tracked = tracked_files(handler);
  std::set<std::string> cancelled, suppressed;
  if (!force_restart_all) {
    cancelled = engine::keyed_id_set_copy(*handler.cancelled_ids);
    suppressed = engine::keyed_id_set_copy(*handler.restart_suppressed_ids);
  }
  auto files = std::make_shared<RunFiles>(tracked);
  Queueing out;
  handler.executor.jobs->with([&](std::map<std::string, engine::Job>& jobs) {
    auto job = jobs.begin();
    for (std::uint32_t at = 0; at < tracked->files.size(); ++at) {
      const RunFile& file = tracked->files[at];
      if (cancelled.contains(file.id) || suppressed.contains(file.id)) continue;
      while (job != jobs.end() && job->first < file.id)
        ++job;
      if (job == jobs.end() || job->first != file.id) {
        engine::JobQueued queued{file.id, file.input_path};
        job = jobs.emplace_hint(job, file.id, queued);
        out.inserted.push_back(std::move(queued));
      }
      const JobPhase phase = phase_of(job->second);
      if (phase == JobPhase::finished && !force_restart_all) continue;
      if (phase == JobPhase::queued)
        out.queued.push_back(static_cast<std::uint32_t>(files->size()));
      out.phases.push_back(phase);
      files->pick(at);
    }
  });
  return RunCandidates{std::move(files), std::move(out)};
}

JobPhase job_phase(const engine::Engine& executor, const std::string& id) {
  return executor.jobs->with([&](std::map<std::string, engine::Job>& jobs) {
    auto it = jobs.find(id);
    return it == jobs.end() ? JobPhase::none : phase_of(it->second);
  });
}

// Only a run makes a job busy, and runs take turns under the processing lock: a candidate whose
// job was not busy when the run queued the jobs has no busy job now, so only the jobs that were
// busy then are read again (one may have ended since), not every job of the table.
std::map<MediaType, std::uint64_t> busy_counts(const engine::Engine& executor,
                                               const RunFiles& files,
                                               const std::vector<JobPhase>& phases) {
  std::map<MediaType, std::uint64_t> counts;
  for (MediaType type : common::kAllMediaTypes)
    counts[type] = 0;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (phases[i] == JobPhase::busy && job_phase(executor, files[i].id) == JobPhase::busy)
      ++counts[files[i].media_type];
  return counts;
}

struct PresetsChoice {
  nlohmann::json presets;
  // The four settings recorded as the file's `source` part; none with presets of its own.
  std::optional<CurrentFileParams> source_params;
};

boost::asio::awaitable<Result<PresetsChoice>> presets_for(const Handler& handler,
                                                          const RunFile& file) {
  if (file.presets_global) {
    TW_CO_ASSIGN_OR_RETURN(
        auto normalized,
        co_await mediapresets::media_presets_normalize_with_predefined(
            handler.media_presets_storage.predefined(), *file.presets_global, file.media_type),
        "trigger-execution-normalize-presets-global " + file.id);
    co_return PresetsChoice{std::move(normalized), std::nullopt};
  }
  const std::string context = "trigger-execution " + file.id;
  mediapresets::PresetsAndSettings saved;
  if (std::holds_alternative<common::source::PopoverWindow>(file.source)) {
    TW_CO_ASSIGN_OR_RETURN(saved,
                           co_await mediapresets::media_presets_get_popover_presets_and_settings(
                               handler.media_presets_storage, file.media_type),
                           context);
  } else {
    TW_CO_ASSIGN_OR_RETURN(saved,
                           co_await mediapresets::media_presets_get_selected_presets_and_settings(
                               handler.media_presets_storage, file.media_type),
                           context);
  }
  auto& s = saved.settings;
  CurrentFileParams params{std::move(s.output_directory), std::move(s.output_file_name),
                           std::move(s.input_file_behaviour), s.enable_copy_fs_metadata};
  // Files taken from the clipboard are never moved to the trash.
  if (std::holds_alternative<common::source::ClipboardMonitor>(file.source))
    params.input_file_behaviour = common::InputFileBehaviourParams::Keep{};
  co_return PresetsChoice{std::move(saved.presets), std::move(params)};
}

boost::asio::awaitable<Result<ext::jsbridge::FilesParams>> files_params_for(
    const Handler& handler, const engine::JobParams& job, nlohmann::json merged) {
  auto own = media_files_per_file_output_params(*handler.per_file_params, job.id);
  co_return co_await output_file::resolve_job_files_params(
      *handler.runtime, std::move(own), handler.output_file_provider, handler.media_presets_storage,
      job.input_file_path, std::move(merged), job.name_values);
}

// One installed extension made ready to answer whether it supports a file.
struct Candidate {
  engine::Extension extension;
  std::shared_ptr<zodovud::js::ExtensionInstance> instance;
};
using Candidates = std::map<MediaType, std::vector<Candidate>>;

// One candidate's script instance, made without its context base. The outer failure is that of
// its settings, the inner one that of the instance itself.
using MadeInstance = Result<Result<std::shared_ptr<zodovud::js::ExtensionInstance>>>;

boost::asio::awaitable<MadeInstance> make_candidate_instance(
    const engine::EngineContext& context, engine::Extension extension,
    [[maybe_unused]] std::shared_ptr<const void> keep_alive) {
  TW_CO_ASSIGN_OR_RETURN(auto settings,
                         co_await engine::js_extension_new(std::nullopt, context, extension),
                         "get-extensions-mapped id=" + extension.name);
  co_return co_await engine::engine_new_extension_instance(std::move(settings), {}, extension,
                                                           context.runtime_reserve.get());
}

// The extension candidates' instances under way: the installed extensions, each with the task
// making its instance.
struct CandidateMaking {
  Result<ext::storage::Extensions> extensions;
  std::unique_ptr<runtime::JoinSet<MadeInstance>> making;
  std::map<std::uint64_t, std::string> names;
};

// Begins the candidates' instances as soon as the run has a file with a free place, so that they
// are made while the run examines that file and the ones after it and its jobs go Pending: one
// after another, once the jobs were Pending, they took most of the time between one job's end and
// the next one's start. Each is made on its own engine thread, side by side; nothing of them is
// seen until the candidates are built from them.
boost::asio::awaitable<CandidateMaking> begin_candidates(
    const std::shared_ptr<engine::EngineJobSteps>& steps) {
  const engine::EngineContext& context = steps->context();
  auto listed = co_await ext::storage::ext_store_list_extensions(context.extensions);
  CandidateMaking out{std::move(listed),
                      std::make_unique<runtime::JoinSet<MadeInstance>>(context.runtime.executor()),
                      {}};
  if (!out.extensions) co_return out;
  for (const auto& [name, extension] : *out.extensions)
    out.names.emplace(out.making->spawn(make_candidate_instance(context, extension, steps)), name);
  co_return out;
}

// Extensions in ascending byte order of their names, which decides between two that both
// support a file when no preferred one does.
//
// Everything but the making of the instances is taken in the extensions' order and stops at the
// first failure, as one build after another would: an extension's variables (whose missing value
// is shown to the user) are read only once every earlier extension and its instance succeeded,
// and the failure returned is the first in that order. An instance made for an extension that is
// never reached is dropped unused.
boost::asio::awaitable<Result<Candidates>> build_candidates(const engine::EngineContext& context,
                                                            CandidateMaking making) {
  if (!making.extensions) co_return std::unexpected(std::move(making.extensions).error());
  std::map<std::string, MadeInstance> made;
  Candidates candidates;
  for (auto& [name, extension] : *making.extensions) {
    while (!made.contains(name)) {
      auto ended = co_await making.making->join_next();
      if (!ended) co_return fail("getting-extensions-mapped");
      made.emplace(making.names.at(ended->id),
                   ended->value ? std::move(*ended->value)
                                : MadeInstance(std::unexpected(std::move(ended->value).error())));
    }
    MadeInstance& instance = made.at(name);
    if (!instance) co_return std::unexpected(std::move(instance).error());
    TW_CO_ASSIGN_OR_RETURN(
        auto base,
        co_await engine::engine_execution_context_base(std::nullopt, context, extension, false, 0),
        "getting-extensions-mapped");
    TW_CO_ASSIGN_OR_RETURN(auto ready, std::move(*instance), "getting-extensions-mapped");
    ready->context_base = std::move(base);
    candidates[extension.supported_media_type].push_back(
        Candidate{std::move(extension), std::move(ready)});
  }
  co_return candidates;
}

boost::asio::awaitable<Result<engine::Extension>> choose_extension(
    const std::vector<Candidate>& candidates, const engine::JobParams& job,
    const ext::jsbridge::FilesParams& files, const std::optional<std::string>& preferred) {
  const ext::jsbridge::InputParams input = engine::job_input_params(job);
  const Candidate* fallback = nullptr;
  for (const Candidate& c : candidates) {
    TW_CO_ASSIGN_OR_RETURN(
        const bool supported,
        co_await ext::jsbridge::jsbridge_check_extension_supports_file(*c.instance, input, files));
    if (!supported) continue;
    if (!preferred || c.extension.name == *preferred) co_return c.extension;
    if (!fallback) fallback = &c;
  }
  if (fallback) co_return fallback->extension;
  co_return fail(fmt::format("{} media-type {}", kExtensionMissingKey,
                             common::media_type_text(job.media_type)));
}

boost::asio::awaitable<void> job_error(const Handler& handler, const engine::JobParams& job,
                                       Error error) {
  std::string input_file_path = job.input_file_path;
  std::optional<std::string> no_extension;
  std::optional<engine::JobStage> no_stage;
  std::string id = job.id;
  std::optional<Error> cause = std::move(error);
  co_await engine::engine_job_error_without_stage(
      std::move(input_file_path), std::move(no_extension), std::move(no_stage), handler.executor,
      std::move(id), std::move(cause));
}

boost::asio::awaitable<void> known_job_error(const Handler& handler, const RunFile& file,
                                             KnownFailure failure) {
  co_await engine::engine_report_known_job_error(std::move(failure.text), handler.executor, file.id,
                                                 file.input_path, failure.kind);
}

// The presets of the files at `positions` (ascending), which cannot start in this run: removed
// together, since a run leaves most of ten thousand queued files waiting and one lookup each in a
// table that keeps every ended job's presets cost more than the rest of the run's walk.
void remove_presets_of(const engine::Engine& executor, const RunFiles& files,
                       const std::vector<std::uint32_t>& positions) {
  if (positions.empty()) return;
  std::vector<std::string_view> ids;
  ids.reserve(positions.size());
  for (const std::uint32_t position : positions)
    ids.push_back(files[position].id);
  engine::execution_presets_remove_each(executor, ids);
}

// The input checks of files that cannot start in this run, in their order; a failed one ends the
// file's job as any failed input check does, and the others are added to `left` (they stay
// queued).
boost::asio::awaitable<void> check_inputs_only(const Handler& handler, InputChecks& checks,
                                               const RunFiles& files,
                                               std::vector<std::uint32_t> positions,
                                               std::vector<std::uint32_t>& left) {
  for (const std::uint32_t position : positions) {
    const RunFile& file = files[position];
    std::optional<KnownFailure> failure;
    if (auto arrived = checks.take_arrived(position)) {
      failure = std::move(*arrived);
    } else {
      failure = co_await checks.take(position);
    }
    if (failure) {
      co_await known_job_error(handler, file, std::move(*failure));
    } else {
      left.push_back(position);
    }
  }
}

// The accepted files' jobs go Pending; then the extensions are prepared and each job spawned.
// A failure here is returned after the state was emitted.
boost::asio::awaitable<Result<void>> start_jobs(const Handler& handler,
                                                std::vector<engine::JobParams> records,
                                                std::optional<CandidateMaking> making) {
  TW_CO_ASSIGN_OR_RETURN(auto steps, handler.job_steps());
  const engine::EngineContext& context = steps->context();
  runtime::Runtime& rt = *handler.runtime;

  // Held until the last spawn: a storage-cache clean waits for the jobs to be registered.
  auto hold = co_await handler.clean_guard.lock_for_job_start();

  for (const engine::JobParams& record : records) {
    (void)engine::execution_presets_remove(handler.executor, record.id);
    engine::Job pending = engine::JobPending{record.id, record.input_file_path};
    co_await engine::engine_update_job_state(std::move(pending), handler.executor, record.id, true);
  }

  if (!making) making = co_await begin_candidates(steps);
  auto candidates = co_await build_candidates(context, std::move(*making));
  if (!candidates) {
    const std::string text = candidates.error().debug_text();
    for (const engine::JobParams& record : records) {
      engine::CancelJobReason reason{kEnqueueJobsErrorReason, text, {}};
      co_await engine::engine_remove_job(std::move(reason), handler.executor, rt, record.id,
                                         record.input_file_path, false);
    }
    media_files_handler_emit_state(handler, false);
    co_return std::unexpected(std::move(candidates).error());
  }

  for (std::size_t i = 0; i < records.size(); ++i) {
    engine::JobParams& record = records[i];
    std::optional<Error> run_failure;
    auto list = candidates->find(record.media_type);
    ext::jsbridge::FilesParams files;
    if (list == candidates->end()) {
      run_failure = Error(kNoExtensionsForMediaTypeKey);
    } else {
      nlohmann::json merged =
          mediapresets::media_presets_merge_values(record.presets_global, record.presets_override);
      auto resolved = co_await files_params_for(handler, record, std::move(merged));
      if (resolved)
        files = std::move(*resolved);
      else
        run_failure = std::move(resolved).error();
    }
    if (run_failure) {
      // The records not started would stay Pending: busy for ever, blocking their media type
      // and every clear. They end in Error with the run's failure instead.
      for (std::size_t j = i; j < records.size(); ++j)
        co_await job_error(handler, records[j], *run_failure);
      media_files_handler_emit_state(handler, false);
      co_return std::unexpected(std::move(*run_failure));
    }

    const auto preferred = co_await usersettings::storage::usersettings_get_preferred_extension(
        handler.user_settings_storage, record.media_type);
    auto chosen = co_await choose_extension(list->second, record, files, preferred);
    if (!chosen) {
      co_await job_error(handler, record, std::move(chosen).error());
      continue;
    }
    engine::engine_spawn_job_task(steps->job_run(), std::move(record), std::move(*chosen), steps);
  }
  co_return Result<void>();
}

}  // namespace

boost::asio::awaitable<Result<void>> media_files_trigger_execution(const Handler& handler,
                                                                   bool force_restart_all) {
  const engine::Engine& executor = handler.executor;
  runtime::Runtime& rt = *handler.runtime;

  // Candidates and their Queued jobs.
  auto [candidates, queueing] = candidates_with_jobs(handler, force_restart_all);
  const RunFiles& files = *candidates;
  const TakenChecks taken = take_checks_ahead(handler, files, queueing.queued);
  InputChecks checks(rt, candidates, queueing.queued, taken.passed);
  co_await enqueued_traces(executor, queueing.inserted);

  // Counts.
  auto busy = busy_counts(executor, files, queueing.phases);
  std::map<MediaType, std::uint64_t> allowed =
      co_await usersettings::storage::usersettings_get_all_concurrent_jobs(
          handler.user_settings_storage);

  // Selection, in ascending byte order of the ids (the candidates' own order).
  std::vector<engine::JobParams> records;
  std::optional<output_file::NameValues> name_values;
  // Files whose media type has no free place only have their input checked; their answers wait
  // here and are taken together before anything else of the run touches a job or a trace, so that
  // every report still comes in the files' order.
  std::vector<std::uint32_t> check_only;
  // The files that stay queued after this run, whose checks are made again before the next one.
  std::vector<std::uint32_t> left;
  std::optional<CandidateMaking> making;
  for (std::uint32_t position = 0; position < files.size(); ++position) {
    const RunFile& file = files[position];
    const std::string& id = file.id;
    // A run that restarts nothing takes where each job stood when the jobs were queued: a Queued
    // job changes only by a run or a cancel, which take turns under the processing lock, and a
    // busy job that ended since is skipped all the same. A forced run reads each job at its turn,
    // since it restarts an ended one.
    const JobPhase phase = force_restart_all ? job_phase(executor, id) : queueing.phases[position];
    if (phase == JobPhase::busy) continue;
    if (phase == JobPhase::finished && !force_restart_all) continue;
    if (phase != JobPhase::finished) {
      if (busy[file.media_type] >= allowed[file.media_type]) {
        check_only.push_back(position);
        continue;
      }
    }
    if (!check_only.empty()) {
      std::vector<std::uint32_t> waiting = std::exchange(check_only, {});
      remove_presets_of(executor, files, waiting);
      co_await check_inputs_only(handler, checks, files, std::move(waiting), left);
    }
    if (phase == JobPhase::finished) {
      engine::CancelJobReason reason{kForceRestartReason, std::nullopt, {}};
      co_await engine::engine_remove_job(std::move(reason), executor, rt, id, file.input_path,
                                         true);
      engine::JobQueued queued{id, file.input_path};
      (void)engine::engine_jobs_insert(executor, id, queued);
      const std::vector<engine::JobQueued> restarted{std::move(queued)};
      co_await enqueued_traces(executor, restarted);
    }
    (void)engine::execution_presets_remove(executor, id);

    if (auto failure = co_await checks.take(position)) {
      co_await known_job_error(handler, file, std::move(*failure));
      continue;
    }
    if (busy[file.media_type] >= allowed[file.media_type]) {
      left.push_back(position);
      continue;
    }

    // The candidates' instances are begun once a file has its place, before its presets and
    // output folder are read, so that they are made beside those reads too. Should every such
    // file fail its output check, they are dropped unused.
    if (!making) {
      // The start reads the steps again and fails there as it always did.
      if (auto steps = handler.job_steps()) making = co_await begin_candidates(*steps);
    }

    TW_CO_ASSIGN_OR_RETURN(auto choice, co_await presets_for(handler, file));
    if (choice.source_params)
      media_files_source_params_set(*handler.per_file_params, id, *choice.source_params);
    nlohmann::json override_value = media_presets_override_get(*handler.presets_override, id)
                                        .value_or(nlohmann::json::object());
    nlohmann::json merged =
        mediapresets::media_presets_merge_values(choice.presets, override_value);

    // One set of name values for the run, read when its first name is built: the name a job
    // predicts now is the name it writes, whatever the counter does meanwhile.
    if (!name_values)
      name_values = co_await output_file::output_file_name_values(handler.output_file_provider);
    engine::JobParams record{.id = id,
                             .input_file_path = file.input_path,
                             .presets_global = std::move(choice.presets),
                             .presets_override = std::move(override_value),
                             .media_type = file.media_type,
                             .source = file.source,
                             .name_values = name_values};
    TW_CO_ASSIGN_OR_RETURN(record.files_params,
                           co_await files_params_for(handler, record, std::move(merged)));

    if (auto failure =
            co_await run_check(rt, check_output_directory, record.files_params.output_directory)) {
      co_await known_job_error(handler, file, std::move(*failure));
      continue;
    }
    ++busy[file.media_type];
    records.push_back(std::move(record));
  }
  remove_presets_of(executor, files, check_only);
  co_await check_inputs_only(handler, checks, files, std::move(check_only), left);
  if (records.empty()) {
    leave_checks_ahead(handler, candidates, std::move(left), queueing.queued, taken);
    co_return Result<void>();
  }

  TW_CO_RETURN_IF_ERROR(co_await start_jobs(handler, std::move(records), std::move(making)));
  leave_checks_ahead(handler, candidates, std::move(left), queueing.queued, taken);

  if (force_restart_all) {
    const auto counter = co_await usersettings::storage::usersettings_get_output_file_counter(
        handler.user_settings_storage);
    TW_CO_RETURN_IF_ERROR(co_await usersettings::storage::usersettings_set_output_file_counter(
        handler.user_settings_storage, counter + 1));
  }
  co_return Result<void>();
}

bool media_files_trigger_checks_ahead_done(const Handler& handler) {
  const auto& carried = handler.run_carry_over->carried;
  if (!carried || !carried->ahead) return true;
  const ChecksAhead& ahead = *carried->ahead;
  for (std::size_t part = 0; part + 1 < ahead.starts.size(); ++part)
    if (!ahead.arrived[part].load(std::memory_order_acquire)) return false;
  return true;
}

boost::asio::awaitable<Result<void>> media_files_handler_trigger(const Handler& handler,
                                                                 MediaFilesTriggerSource source,
                                                                 bool forward_failure) {
  const std::map<std::string, MediaFile> files = media_files_handler_get_files(handler);
  handler.execution_sources->with([&](std::map<std::string, MediaFileExecutionSource>& sources) {
    for (const auto& [id, file] : files)
      sources.insert_or_assign(id, execution_source::Triggered{source});
  });

  engine::engine_jobs_durations_mark_triggered(handler.executor);
  co_await media_files_track_execution_trigger(handler, source, Result<void>());

  engine::keyed_id_set_clear(*handler.cancelled_ids);
  engine::keyed_id_set_clear(*handler.restart_suppressed_ids);

  auto ran = co_await media_files_trigger_execution(handler, true);
  if (!ran && !ran.error().is(ext::storage::kMissingExtensionVariableError)) {
    analytics::report_non_fatal_error(kTriggerErrorKey, ran.error());
    if (forward_failure) {
      auto steps = handler.job_steps();
      Result<void> pushed = steps ? frontend_events::frontend_events_push_and_notify(
                                        (*steps)->context().frontend_events, kTriggerToastKey,
                                        ran.error().debug_text())
                                  : Result<void>(std::unexpected(std::move(steps).error()));
      if (!pushed) analytics::report_non_fatal_error(kTriggerForwardErrorKey, pushed.error());
    }
  }
  co_return ran;
}

}  // namespace tw::features::mf
