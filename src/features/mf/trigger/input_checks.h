// The checks of a scheduling run's files before their jobs start: that each input can be opened
// and read, and that each output folder can be made and written to. A run's queued inputs are
// checked together on the blocking pool as it begins and taken in the files' order as it reaches
// each file (`InputChecks`); the inputs a run leaves queued are checked again between runs on
// threads of low priority, from the run's own whole check of each where it made one, and the next
// run takes those that passed (`leave_checks_ahead`, `take_checks_ahead`). A check made ahead can
// delay a file's report by one run but never make one: a file that failed there is checked again by
// the run, and a file that takes a place is always checked whole in its own run. A waiting file
// whose checks ahead did not come in time is looked at by the run as they look at it: by its
// metadata while its last whole check is recent.
//
//   InputChecks checks(rt, files, queued, take_checks_ahead(handler, *files, queued).passed);
//   if (auto failure = co_await checks.take(position)) ...   // the file's job ends in Error
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/ext/engine/job_records.h"
#include "features/mf/handler.h"
#include "features/mf/trigger/run_files.h"
#include "lib/runtime/join_set.h"
#include "lib/runtime/runtime.h"

namespace tw::features::mf::trigger {

// A failure of a known kind found before the job's extension runs.
struct KnownFailure {
  ext::engine::JobErrorKind kind;
  std::string text;
};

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

// A file's last whole check made between runs that it passed, and when it was made; `at` is the
// clock's zero when there is none. `looked` is when the file was last found as that check saw it.
struct CheckedInput {
  InputIdentity identity;
  std::chrono::steady_clock::time_point at;
  std::chrono::steady_clock::time_point looked;
  bool known() const { return at != std::chrono::steady_clock::time_point{}; }
};

// What a run takes of the checks made since the last one, by index into its queued files.
struct TakenChecks {
  std::vector<bool> passed;
  // The whole checks each file passed so far, carried to the checks of the run's end.
  std::vector<CheckedInput> known;
};

// The input check alone: the metadata, an open and a one-byte read.
std::optional<KnownFailure> check_input_file(const std::string& path);

// Creates the directory with its parents, then writes and deletes an empty probe file in it.
std::optional<KnownFailure> check_output_directory(const std::string& directory);

// `check` of `path` on the blocking pool; a task that failed counts as an unreadable input.
boost::asio::awaitable<std::optional<KnownFailure>> run_check(
    runtime::Runtime& rt, std::optional<KnownFailure> (*check)(const std::string&),
    std::string path);

class InputChecks;

// The whole checks a run made itself, as its `InputChecks` held them, handed over at its end.
struct RunWholeChecks {
  std::vector<std::uint32_t> slots;
  std::vector<std::size_t> starts;
  std::vector<bool> arrived;
  std::vector<CheckedInput> passed;
  // The whole check the file at `position` passed in the run; none when it failed, was only
  // looked at, was not checked there or its part's answer never came.
  CheckedInput at(std::uint32_t position) const;
};

// What a run hands to the checks it leaves, from which each file's last whole check is read: the
// run's queued positions, the whole checks it took for them (by index into `queued`) and its own.
struct CarriedChecks {
  std::vector<std::uint32_t> queued;
  std::vector<CheckedInput> taken;
  RunWholeChecks own;
};

// Begins the checks of the files the run left queued (`left`: positions in `files`, ascending,
// among them at most the run's `queued`, whose whole checks so far `taken` carries, or `checks`
// when the run checked the file whole itself). It takes the run's tables rather than walking them:
// the run ends here, and a walk of every file it left queued held up the next run.
void leave_checks_ahead(const Handler& handler, std::shared_ptr<const RunFiles> files,
                        std::vector<std::uint32_t> left, std::vector<std::uint32_t> queued,
                        TakenChecks taken, InputChecks&& checks);

// Whether the last run left files queued, whose checks it began.
bool files_left_queued(const Handler& handler);

// Takes the checks the last run left, stopping what of them is not done: by index into `queued`
// (positions in `files`, ascending), whether the file passed a check made since the last run, and
// the whole checks it passed so far.
TakenChecks take_checks_ahead(const Handler& handler, const RunFiles& files,
                              const std::vector<std::uint32_t>& queued);

// One file's answer within a part of a run's checks: `looked` when it passed by its metadata alone,
// as it stood at its last whole check.
struct PartAnswer {
  std::optional<KnownFailure> failure;
  bool looked = false;
  // The whole check the file passed here; none when it failed or was only looked at.
  CheckedInput passed;
};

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
  // `known`, by index into `queued` (none past its end): the whole checks each file passed so far.
  // A file after the first ones whose whole check is recent is looked at by its metadata alone,
  // as the checks between runs look at it.
  InputChecks(runtime::Runtime& rt, std::shared_ptr<const RunFiles> files,
              const std::vector<std::uint32_t>& queued, const std::vector<bool>& passed_ahead,
              const std::vector<CheckedInput>& known = {});
  // Whether the file taken may start in this run: one that may is checked whole.
  enum class Waiting : std::uint8_t { may_start, only_waits };

  // The answer for the file at `position`: the one read ahead when the run began with its job
  // queued, else (a finished job restarted in this run, or a file that passed between the runs and
  // takes a place now) one made now.
  boost::asio::awaitable<std::optional<KnownFailure>> take(std::uint32_t position,
                                                           Waiting waiting = Waiting::may_start);

  // The answer of a file that cannot start in this run, when it is already there: most of a
  // run's files only have their answer taken, and a wait for each would cost a coroutine of its
  // own.
  std::optional<std::optional<KnownFailure>> take_arrived(std::uint32_t position);

  // The whole checks the run made, handed over as it ends: nothing is taken after.
  RunWholeChecks whole_checks() &&;

 private:
  void start(const std::vector<std::uint32_t>& queued, std::vector<CheckedInput> known);
  std::size_t part_of(std::uint32_t slot) const;
  void settle(runtime::JoinOutcome<std::vector<PartAnswer>> ended);

  runtime::Runtime& rt_;
  runtime::JoinSet<std::vector<PartAnswer>> checking_;
  std::shared_ptr<const RunFiles> files_;
  // Each file's place among the checked ones, by its position in the run's files.
  std::vector<std::uint32_t> slots_;
  // Where each part's places begin, in their order, and after them the count of places.
  std::vector<std::size_t> starts_;
  // Each part's number, by the part's id in the set.
  std::map<std::uint64_t, std::size_t> parts_;
  std::vector<bool> arrived_;
  std::vector<std::optional<KnownFailure>> answers_;
  // By place: the file passed by its metadata alone.
  std::vector<bool> looked_;
  // By place: the whole check the file passed.
  std::vector<CheckedInput> passed_;
};

}  // namespace tw::features::mf::trigger
