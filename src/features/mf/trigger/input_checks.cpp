#include "features/mf/trigger/input_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <iterator>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "features/mf/trigger/trigger.h"
#include "lib/runtime/low_priority_threads.h"
#include "utils/random.h"
#include "zodovud/path/fs.h"

namespace tw::features::mf {
namespace trigger {
namespace {

namespace blocking = zodovud::path::blocking;
using ext::engine::JobErrorKind;

// The part whose places hold `slot`, by where each part's places begin.
std::size_t part_of_slot(const std::vector<std::size_t>& starts, std::uint32_t slot) {
  return static_cast<std::size_t>(std::ranges::upper_bound(starts, slot) - starts.begin()) - 1;
}

constexpr std::size_t kProbeNameLength = 12;
constexpr char kCheckTaskFailedKey[] = "trigger-execution-check-task-failed";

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
// every queued input at every job's end, so the check walks no path twice. What a
// failed open means is then asked of the path, so that a missing file still fails its metadata
// read and a folder is still no file. The open neither waits nor takes a terminal, so that a path
// that became something else than a regular file is only looked at, as a metadata read is.
// `seen`, when given, takes the metadata of a file that passed.
std::optional<KnownFailure> check_input_seen(const std::string& path, InputIdentity* seen) {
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

enum class LookAgain : std::uint8_t { unchanged, changed, faulted };

// A file that passed a whole check between runs is checked by its metadata alone, until the
// metadata moves or this long after that whole check: what metadata cannot show (a read error, a
// denial that no access right shows) is still met within that time.
constexpr auto kWholeCheckAge = std::chrono::seconds(2);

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

// Whether a file whose last whole check is `known` is still as that check saw it, by its metadata
// alone, while that check is recent.
bool still_as_checked(const std::string& path, const CheckedInput& known,
                      std::chrono::steady_clock::time_point now) {
  return known.known() && now - known.at < kWholeCheckAge &&
         look_again(path, known.identity) == LookAgain::unchanged;
}

// The input checks of several files in one task on the blocking pool, in their order, each
// answered as `run_check` answers it: a run over thousands of queued files whose media type has
// no free place would otherwise hop to the pool and back once per file, at every job's end. A
// file with a recent whole check (`known`, by index into `positions`, none past its end) is
// looked at by its metadata as the checks between runs look at it, and checked whole when that
// moved.
boost::asio::awaitable<std::vector<PartAnswer>> run_input_checks_in_one_task(
    runtime::Runtime& rt, std::shared_ptr<const RunFiles> files,
    std::vector<std::uint32_t> positions, std::vector<CheckedInput> known) {
  const std::size_t count = positions.size();
  auto body = [files = std::move(files), positions = std::move(positions),
               known = std::move(known)] {
    const auto now = std::chrono::steady_clock::now();
    std::vector<PartAnswer> answers;
    answers.reserve(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
      const std::string& path = (*files)[positions[i]].input_path;
      try {
        if (i < known.size() && still_as_checked(path, known[i], now)) {
          answers.push_back({std::nullopt, true});
          continue;
        }
        // Kept for the checks after the run, which then look at the file again only once this
        // check no longer holds, rather than check it whole a second time.
        CheckedInput passed{{}, now, now};
        std::optional<KnownFailure> failure = check_input_seen(path, &passed.identity);
        if (failure) passed = {};
        answers.push_back({std::move(failure), false, passed});
      } catch (...) {
        answers.push_back({KnownFailure{JobErrorKind::input_file_unreadable,
                                        Error(std::string(kCheckTaskFailedKey)).full_text()},
                           false});
      }
    }
    return answers;
  };
  auto checked =
      co_await runtime::run_blocking(rt.blocking_executor(), std::move(body), kCheckTaskFailedKey);
  if (checked) co_return std::move(*checked);
  // Only the list itself could not be made: every file counts as unreadable, as a failed check.
  std::vector<PartAnswer> answers(
      count,
      {KnownFailure{JobErrorKind::input_file_unreadable, checked.error().full_text()}, false});
  co_return answers;
}

// The checks go to several blocking threads at once, each a run of the files in their order, a
// part for every `kChecksPerPart` files and at most `kMostCheckParts`: the place a job's end frees
// stays empty until the checks before the next file are made, so they must not wait for one
// thread to walk every queued file.
constexpr std::size_t kChecksPerPart = 128;
constexpr std::size_t kMostCheckParts = 8;
// The first queued files are the ones a run starts, so theirs is a short part of its own: the
// run's first file with a free place must not wait for a whole part before its presets and output
// folder are read beside the other parts.
constexpr std::size_t kLeadChecks = 16;

// --- checks made ahead, between runs ----------------------------------------------------------

// Below the jobs' tools and the program's own steps, which take a core from these threads at
// once, yet not the lowest: the checks must still be done by the next run on a machine whose
// every core runs a tool.
constexpr int kLowPriorityNice = 10;

constexpr std::size_t kAheadCheckThreads = 6;
// Small parts, so that a next run that comes before all of them are done takes most of them.
constexpr std::size_t kChecksPerAheadPart = 256;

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
  // What each file's last whole check is read from, by index into `positions` (`known_of`):
  // gathered by the parts themselves, so that the run that leaves them hands its tables over
  // rather than walking every file it left queued once more before the next run may begin.
  CarriedChecks sources;
  // By index into `positions`, each part writing only its own: the file's whole check when it
  // passed this time, none when it did not.
  std::vector<CheckedInput> found;
  std::unique_ptr<std::atomic<bool>[]> arrived;
  // Set by the run that takes the checks: parts not done by then stop, unused.
  std::atomic<bool> dropped{false};
  // How long a file found as its last whole check saw it is taken as found so again.
  std::chrono::milliseconds held_for{0};
};

}  // namespace
}  // namespace trigger

struct RunCarryOver {
  runtime::LowPriorityThreads threads{trigger::kAheadCheckThreads, trigger::kLowPriorityNice,
                                      "ahead-checks"};
  std::shared_ptr<trigger::ChecksAhead> ahead;
  // Checks ahead a run took, freed on the threads together with the next ones' parts: a post of
  // their own at the run's beginning could hold that run up as a post of every part did.
  std::vector<std::shared_ptr<trigger::ChecksAhead>> spent;

  ~RunCarryOver() {
    if (ahead) ahead->dropped.store(true);
  }
};

namespace trigger {
namespace {

// The whole check the file at `i` (an index into the positions) passed so far: the leaving run's
// own when it made one, else the one that run took from the checks before it.
CheckedInput known_of(const ChecksAhead& ahead, std::size_t i) {
  const std::uint32_t position = ahead.positions[i];
  if (const CheckedInput own = ahead.sources.own.at(position); own.known()) return own;
  const auto& queued = ahead.sources.queued;
  const auto q = std::ranges::lower_bound(queued, position);
  const auto at = static_cast<std::size_t>(q - queued.begin());
  if (q != queued.end() && *q == position && at < ahead.sources.taken.size())
    return ahead.sources.taken[at];
  return {};
}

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
  if (check_input_seen(path, &checked.identity)) return {};
  return checked;
}

void check_ahead_part(const std::shared_ptr<ChecksAhead>& ahead, std::size_t part) {
  constexpr std::size_t kDroppedLookEvery = 32;
  const auto now = std::chrono::steady_clock::now();
  for (std::size_t i = ahead->starts[part]; i < ahead->starts[part + 1]; ++i) {
    if ((i - ahead->starts[part]) % kDroppedLookEvery == 0 && ahead->dropped.load()) return;
    try {
      ahead->found[i] = check_ahead((*ahead->files)[ahead->positions[i]].input_path,
                                    known_of(*ahead, i), now, ahead->held_for);
    } catch (...) {
      // Counts as not passed: the next run checks the file itself.
      ahead->found[i] = {};
    }
  }
  ahead->arrived[part].store(true, std::memory_order_release);
}

}  // namespace

std::optional<KnownFailure> check_input_file(const std::string& path) {
  return check_input_seen(path, nullptr);
}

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

void leave_checks_ahead(const Handler& handler, std::shared_ptr<const RunFiles> files,
                        std::vector<std::uint32_t> left, std::vector<std::uint32_t> queued,
                        TakenChecks taken, InputChecks&& checks) {
  auto& carried = handler.run_carry_over->carried;
  if (left.empty()) {
    if (carried && !carried->spent.empty())
      carried->threads.post([done = std::exchange(carried->spent, {})] {});
    return;
  }
  if (!carried) carried = std::make_shared<RunCarryOver>();
  auto ahead = std::make_shared<ChecksAhead>();
  ahead->held_for = handler.run_carry_over->passes_held_for;
  ahead->files = std::move(files);
  ahead->positions = std::move(left);
  const std::size_t count = ahead->positions.size();
  ahead->sources = {std::move(queued), std::move(taken.known), std::move(checks).whole_checks()};
  ahead->found.resize(count);
  for (std::size_t first = 0; first < count; first += kChecksPerAheadPart)
    ahead->starts.push_back(first);
  ahead->starts.push_back(count);
  const std::size_t made = ahead->starts.size() - 1;
  ahead->arrived = std::make_unique<std::atomic<bool>[]>(made);
  carried->ahead = ahead;
  std::vector<std::function<void()>> tasks;
  tasks.reserve(made + 1);
  for (std::size_t part = 0; part < made; ++part)
    tasks.emplace_back([ahead, part] { check_ahead_part(ahead, part); });
  // The last run's lists are freed beside the jobs, not in a run's way.
  if (!carried->spent.empty()) tasks.emplace_back([done = std::exchange(carried->spent, {})] {});
  carried->threads.post_all(std::move(tasks));
}

bool files_left_queued(const Handler& handler) {
  const auto& carried = handler.run_carry_over->carried;
  return carried && carried->ahead;
}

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
  // While the tracked files are unchanged, both runs read one copy of them: their places there
  // say which file is which without comparing a text, at every job's end, for every queued file.
  const bool one_copy = before.shares_copy(files);
  std::size_t j = 0, part = 0;
  const std::size_t count = ahead->positions.size();
  for (std::size_t i = 0; i < queued.size(); ++i) {
    if (one_copy) {
      const std::uint32_t place = files.place(queued[i]);
      while (j < count && before.place(ahead->positions[j]) < place)
        ++j;
      if (j == count) break;
      if (before.place(ahead->positions[j]) != place) continue;
    } else {
      const RunFile& file = files[queued[i]];
      while (j < count && before[ahead->positions[j]].id < file.id)
        ++j;
      if (j == count) break;
      const RunFile& then = before[ahead->positions[j]];
      if (then.id != file.id || then.input_path != file.input_path) continue;
    }
    while (ahead->starts[part + 1] <= j)
      ++part;
    // A part not done may still be writing its findings; what was known before it stays true.
    if (arrived[part]) {
      taken.passed[i] = ahead->found[j].known();
      taken.known[i] = ahead->found[j];
    } else {
      taken.known[i] = known_of(*ahead, j);
    }
  }
  carried->spent.push_back(std::move(ahead));
  return taken;
}

InputChecks::InputChecks(runtime::Runtime& rt, std::shared_ptr<const RunFiles> files,
                         const std::vector<std::uint32_t>& queued,
                         const std::vector<bool>& passed_ahead,
                         const std::vector<CheckedInput>& known)
    : rt_(rt), checking_(rt.executor()), files_(files), slots_(files->size(), kNotChecked) {
  std::vector<std::uint32_t> checked;
  std::vector<CheckedInput> checked_known;
  checked.reserve(queued.size());
  checked_known.reserve(queued.size());
  for (std::size_t i = 0; i < queued.size(); ++i) {
    if (i >= kLeadChecks && passed_ahead[i]) {
      slots_[queued[i]] = kPassedAhead;
    } else {
      slots_[queued[i]] = static_cast<std::uint32_t>(checked.size());
      checked.push_back(queued[i]);
      // The first files, which the run starts, are checked whole.
      checked_known.push_back(i >= kLeadChecks && i < known.size() ? known[i] : CheckedInput{});
    }
  }
  start(checked, std::move(checked_known));
}

boost::asio::awaitable<std::optional<KnownFailure>> InputChecks::take(std::uint32_t position,
                                                                      Waiting waiting) {
  const std::uint32_t slot = slots_[position];
  if (slot == kNotChecked || slot == kPassedAhead)
    co_return co_await run_check(rt_, check_input_file, (*files_)[position].input_path);
  while (!arrived_[part_of(slot)]) {
    auto ended = co_await checking_.join_next();
    if (!ended) break;
    settle(std::move(*ended));
  }
  if (looked_[slot] && waiting == Waiting::may_start)
    co_return co_await run_check(rt_, check_input_file, (*files_)[position].input_path);
  co_return std::move(answers_[slot]);
}

std::optional<std::optional<KnownFailure>> InputChecks::take_arrived(std::uint32_t position) {
  const std::uint32_t slot = slots_[position];
  if (slot == kPassedAhead) return std::optional<std::optional<KnownFailure>>(std::in_place);
  if (slot == kNotChecked || !arrived_[part_of(slot)]) return std::nullopt;
  return std::optional<std::optional<KnownFailure>>(std::in_place, std::move(answers_[slot]));
}

void InputChecks::start(const std::vector<std::uint32_t>& queued, std::vector<CheckedInput> known) {
  const std::size_t count = queued.size();
  if (count == 0) return;
  answers_.resize(count);
  looked_.assign(count, false);
  passed_.resize(count);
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
    const auto first = static_cast<std::ptrdiff_t>(starts_[part]);
    const auto last = static_cast<std::ptrdiff_t>(starts_[part + 1]);
    std::vector<std::uint32_t> positions(queued.begin() + first, queued.begin() + last);
    std::vector<CheckedInput> part_known(known.begin() + first, known.begin() + last);
    parts_.emplace(checking_.spawn(run_input_checks_in_one_task(rt_, files_, std::move(positions),
                                                                std::move(part_known))),
                   part);
  }
  arrived_.assign(parts_.size(), false);
}

CheckedInput RunWholeChecks::at(std::uint32_t position) const {
  if (position >= slots.size()) return {};
  const std::uint32_t slot = slots[position];
  if (slot == InputChecks::kNotChecked || slot == InputChecks::kPassedAhead ||
      !arrived[part_of_slot(starts, slot)])
    return {};
  return passed[slot];
}

RunWholeChecks InputChecks::whole_checks() && {
  return {std::move(slots_), std::move(starts_), std::move(arrived_), std::move(passed_)};
}

std::size_t InputChecks::part_of(std::uint32_t slot) const {
  return part_of_slot(starts_, slot);
}

void InputChecks::settle(runtime::JoinOutcome<std::vector<PartAnswer>> ended) {
  const std::size_t part = parts_.at(ended.id);
  const std::size_t first = starts_[part];
  const std::size_t last = starts_[part + 1];
  for (std::size_t i = first; i < last; ++i) {
    if (ended.value) {
      PartAnswer& answer = (*ended.value)[i - first];
      answers_[i] = std::move(answer.failure);
      looked_[i] = answer.looked;
      passed_[i] = answer.passed;
    } else {
      // The part's task itself failed: each of its files counts as unreadable.
      answers_[i] =
          KnownFailure{JobErrorKind::input_file_unreadable, ended.value.error().full_text()};
    }
  }
  arrived_[part] = true;
}

}  // namespace trigger

bool media_files_trigger_checks_ahead_done(const Handler& handler) {
  const auto& carried = handler.run_carry_over->carried;
  if (!carried || !carried->ahead) return true;
  const trigger::ChecksAhead& ahead = *carried->ahead;
  for (std::size_t part = 0; part + 1 < ahead.starts.size(); ++part)
    if (!ahead.arrived[part].load(std::memory_order_acquire)) return false;
  return true;
}

}  // namespace tw::features::mf
