/*
 * Runs one media job to its end, repeating it with another quality while its outputs are larger
 * than the input and the remote configuration offers a next quality. run_media_file_job hands the
 * job to run_iterations, whose loop runs an iteration and passes a successful one to decide, which
 * either ends the run or sets up the next iteration in RunState. The last successful candidate is
 * held back during a retry, so a retry that fails falls back on it instead of failing the job. The
 * job can leave the engine's table during an await, so that is checked again before the steps that
 * commit to a result. Folder removals run beside all this and are waited for before each iteration
 * and before the run ends.
 */
#include "features/ext/engine/job_run.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "features/analytics/report.h"
#include "features/ext/engine/debug_traces.h"
#include "features/ext/engine/stage_file_path.h"
#include "features/mediapresets/file_names.h"
#include "features/remote_config_manifest/manifest.h"
#include "lib/runtime/join_set.h"
#include "lib/runtime/runtime.h"
#include "utils/utf8.h"

namespace tw::features::ext::engine {
namespace {

namespace mp = mediapresets;
namespace rcm = remote_config_manifest;

// Stage id shown while decide weighs the size of the outputs. Its stage is sent with index 0 and
// total 0, so a reader of the state must cope with a total of zero.
inline constexpr std::string_view kOutputSizeCheckStageId = "output_size_check";

// One trace of the job, under its input path and extension name.
boost::asio::awaitable<void> trace(const JobRun& run, const JobParams& job,
                                   const Extension& extension, const InnerEvent& event) {
  std::vector<Result<DebugTrace>> batch;
  // A trace that could not be built goes into the batch as its error; the run does not look at it
  // and carries on.
  batch.push_back(debug_trace_new(job.input_file_path, job.id, extension.name, event));
  co_await debug_trace_insert(run.context.engine.database, batch);
}

// The given iteration folders, and with `intermediate` (the resolved "intermediate-output") every
// intermediate folder of the job's iterations, "{job id}-iteration-{n}", in one visit to the
// blocking pool. Nothing to report: a folder left behind is the temporary directory's or the
// storage cache's clean-up. It holds nothing of the run's, so it may outlive the step that
// started it.
boost::asio::awaitable<bool> remove_run_folders(boost::asio::any_io_executor blocking,
                                                std::vector<std::string> dirs,
                                                std::optional<std::string> intermediate,
                                                std::string job_id) {
  // By reference: what the work reads lives in this frame until it is done.
  auto work = [&] {
    for (const std::string& dir : dirs) {
      // With an error_code, remove_all does not throw on a file system error, so one folder that
      // cannot be removed does not keep the loop from the next.
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
    // Empty for the removal after an iteration, which then takes away the given folders only. The
    // intermediate ones must stay until the outputs have been moved out of them.
    if (!intermediate) return;
    job_intermediate_folders_remove_blocking(*intermediate, job_id);
  };
  co_await runtime::run_blocking(std::move(blocking), work, "job-run-remove-folders");
  // The value says nothing about success; it only gives the join set something to carry, and wait
  // drops it.
  co_return true;
}

// The run's folder removals, each started where the run is done with its folders and waited for
// where the run needs them gone: before a retry's iteration and before the run ends. Nothing
// reads an iteration's temporary folder once the iteration has returned, so its removal goes on
// while the run decides and moves the outputs into place; under load one removal took 0.5-1.5 ms
// of the job's end, spent waiting on the file system.
class RunFolderRemovals {
 public:
  // Keeps a reference to the run, which therefore has to outlive this object. run_media_file_job
  // holds both in one coroutine frame, with the run as a parameter and so destroyed after it.
  explicit RunFolderRemovals(const JobRun& run)
      : run_(run), started_(run.context.runtime.executor()) {}

  // Returns as soon as the removal is started. The path is moved into the task, so the caller must
  // not use the folder or its name after this call.
  void start_iteration(std::string dir) {
    std::vector<std::string> dirs;
    dirs.push_back(std::move(dir));
    started_.spawn(remove_run_folders(run_.context.runtime.blocking_executor(), std::move(dirs),
                                      std::nullopt, std::string()));
  }

  // Every intermediate folder of the job: its outputs have moved out of them or were deleted.
  void start_intermediate(const std::string& job_id) {
    auto base = run_.context.resolver.resolve(std::string(kIntermediateOutputDirName),
                                              platform::shell::BaseDirectory::kAppCache);
    // Without a resolved base directory there is nothing to name the folders by, and the removal
    // is left out without failing the run.
    if (!base) return;
    started_.spawn(
        remove_run_folders(run_.context.runtime.blocking_executor(), {}, base->string(), job_id));
  }

  // Drains the set: join_next gives an empty optional once no task is left. The outcomes are
  // dropped, so a removal that failed does not change the result of the run. The set is used again
  // afterwards, as each iteration starts a new removal.
  boost::asio::awaitable<void> wait() {
    for (;;) {
      std::optional<runtime::JoinOutcome<bool>> ended = co_await started_.join_next();
      if (!ended) break;
    }
  }

 private:
  const JobRun& run_;
  runtime::JoinSet<bool> started_;
};

// The shared pointer keeps the manifest alive for as long as the caller holds it, so references
// into it stay valid across later awaits.
boost::asio::awaitable<Result<std::shared_ptr<const rcm::RemoteConfigManifest>>> read_manifest(
    const JobRun& run) {
  auto manifest = co_await rcm::remote_config_manifest_get_shared(run.context.manifest);
  co_return manifest;
}

// The job's normalised input extension and its outputs' distinct ones, first seen first; none
// when one is missing or no output changes the extension, and the rules need not be read.
std::optional<std::pair<std::string, std::vector<std::string>>> changed_extensions(
    std::string_view input_extension, const std::vector<std::string>& outputs) {
  auto input = mp::skip_rule_normalize_extension(input_extension);
  if (!input) return std::nullopt;
  std::vector<std::string> output_extensions;
  for (const std::string& path : outputs) {
    auto text = mp::file_name_extension_text(path);
    auto extension = text ? mp::skip_rule_normalize_extension(*text) : std::nullopt;
    if (!extension) return std::nullopt;
    // A linear search instead of a set keeps the order of first sight. With the normalised input
    // mov and outputs mp4, mp4, mov, the result is mov with the list mp4, mov: an output that
    // keeps the extension still counts once another one changes it.
    if (std::find(output_extensions.begin(), output_extensions.end(), *extension) ==
        output_extensions.end())
      output_extensions.push_back(std::move(*extension));
  }
  // This is true for an empty list as well, so a candidate without outputs also ends here with no
  // result.
  if (std::all_of(output_extensions.begin(), output_extensions.end(),
                  [&](const std::string& e) { return e == *input; }))
    return std::nullopt;
  return std::pair{std::move(*input), std::move(output_extensions)};
}

std::vector<std::string> output_paths(const SuccessfulCandidate& candidate) {
  std::vector<std::string> outputs;
  for (const CandidateOutput& o : candidate.outputs)
    outputs.push_back(o.final_path);
  return outputs;
}

// Reads the rules and reports what is wrong with them; the match, if any.
boost::asio::awaitable<std::optional<SkipScenarioMatch>> skip_scenario_check(
    const JobRun& run, const SuccessfulCandidate& candidate) {
  const std::vector<std::string> outputs = output_paths(candidate);
  // Tested here only to spare the manifest read; the scan below works out the extensions again for
  // itself.
  if (!changed_extensions(candidate.job.files_params.input_file_extension, outputs))
    co_return std::nullopt;
  auto manifest = co_await read_manifest(run);
  // An unreadable manifest counts as no match, so decide goes on to look for a next quality.
  if (!manifest) {
    analytics::report_non_fatal_error("output-size-retry-policy-read-error", manifest.error());
    co_return std::nullopt;
  }
  SkipScenarioScan scan = output_size_retry_scan_skip_scenarios(
      (*manifest)->quality_size_retry_skip_scenarios, candidate.job.media_type,
      candidate.job.files_params.input_file_extension, outputs);
  // Problems are reported even when a later rule matched. The index is null when the whole list
  // has the wrong type, and the id is null when the rule has no usable one.
  for (SkipScenarioProblem& problem : scan.problems) {
    nlohmann::json details = nlohmann::json::object();
    details["job_id"] = candidate.job.id;
    details["rule_index"] =
        problem.rule_index ? nlohmann::json(*problem.rule_index) : nlohmann::json(nullptr);
    details["rule_id"] =
        problem.rule_id ? nlohmann::json(*problem.rule_id) : nlohmann::json(nullptr);
    analytics::report_non_fatal_error("output-size-retry-policy-rule-invalid",
                                      Error(problem.details), std::move(details));
    {
      // The event moves the rule id and the details out of the problem, so it has to be built
      // after the report above, which still reads them.
      const InnerEvent e = event::OutputSizeRetryPolicyRuleInvalid{
          problem.rule_index, std::move(problem.rule_id), std::move(problem.details)};
      co_await trace(run, candidate.job, candidate.extension, e);
    }
  }
  co_return std::move(scan.match);
}

boost::asio::awaitable<Result<std::optional<std::string>>> next_quality_search(
    const JobRun& run, const SuccessfulCandidate& candidate, const std::set<std::string>& tried) {
  // The candidate's quality is the quality type of its effective presets.
  TW_CO_ASSIGN_OR_RETURN(const auto manifest, co_await read_manifest(run),
                         "output-size-retry-order");
  // A reference into the manifest that has to survive the next await; the shared pointer held
  // above in this frame keeps it valid.
  const auto& order = manifest->quality_size_retry_order;
  // A quality that is not in the order has no successor. Leaving here also saves reading the
  // presets options.
  if (std::find(order.begin(), order.end(), candidate.quality) == order.end())
    co_return std::optional<std::string>();
  TW_CO_ASSIGN_OR_RETURN(
      const auto options,
      co_await rcm::remote_config_manifest_get_presets_options(run.context.manifest),
      "output-size-retry-presets-options");
  co_return output_size_retry_next_quality_in(order, options, candidate.job.media_type,
                                              candidate.quality, tried);
}

// Turns a failed search into "no next quality" after reporting it. A configuration that cannot be
// read therefore costs the job its retry, not its finished outputs.
boost::asio::awaitable<std::optional<std::string>> next_quality(
    const JobRun& run, const SuccessfulCandidate& candidate, const std::set<std::string>& tried) {
  auto found = co_await next_quality_search(run, candidate, tried);
  if (!found) {
    analytics::report_non_fatal_error("output-size-retry-next-quality-error", found.error());
    co_return std::nullopt;
  }
  co_return std::move(*found);
}

// The run's own state between its iterations.
struct RunState {
  const JobRun& run;
  const Extension& extension;
  // Parameters of the iteration that is running or about to run. They change together with index,
  // at the end of decide, and the check for a job that has gone uses them.
  JobParams current;
  std::uint64_t index = 0;
  // The candidate of the iteration before, not yet finalized and kept for the case that the retry
  // fails. At most one is held: decide cleans the older one before it stores the next.
  std::optional<SuccessfulCandidate> previous;
  // Qualities already run: a retry order that repeats an entry cannot send the job back to one.
  std::set<std::string> tried;
  RunFolderRemovals& removals;
};

boost::asio::awaitable<void> clean_previous(RunState& s) {
  std::optional<SuccessfulCandidate> previous = std::move(s.previous);
  // Moving from an optional leaves it engaged, so it is reset by hand. This happens before the
  // await, so a second call finds nothing and does not clean the same candidate twice.
  s.previous.reset();
  if (previous) co_await s.run.candidates.clean(*previous);
}

boost::asio::awaitable<Result<JobRunOutcome>> finalize(RunState& s, SuccessfulCandidate kept) {
  TW_CO_ASSIGN_OR_RETURN(auto done, co_await s.run.candidates.finalize(std::move(kept)));
  co_return JobRunOutcome{JobRunCompleted{std::move(done)}};
}

boost::asio::awaitable<Result<JobRunOutcome>> fall_back(RunState& s, SuccessfulCandidate kept,
                                                        const JobParams& failed_job,
                                                        std::string message,
                                                        std::uint64_t failed_index) {
  // The number counts the failed attempt too, while iteration_index still names the iteration
  // whose outputs are kept. With iteration 0 kept and iteration 1 failed, the number is 2 and the
  // index 0.
  kept.iteration_number = failed_index + 1;
  co_await s.run.candidates.fall_back(failed_job, std::move(message), failed_index,
                                      kept.iteration_index);
  auto done = co_await finalize(s, std::move(kept));
  co_return done;
}

// Cleans what the run holds when the job has left the table: true then.
boost::asio::awaitable<bool> job_gone(RunState& s, const SuccessfulCandidate* current) {
  // Once this gives true, the candidates are cleaned, and the caller has to return a cancelled
  // outcome without using them again. A null current means that no new candidate exists yet at
  // that point.
  if (engine_jobs_contains_run(s.run.context.engine, s.current)) co_return false;
  if (current) co_await s.run.candidates.clean(*current);
  co_await clean_previous(s);
  co_return true;
}

// Decides after a successful iteration: the run's result, or none to run the retry that is now
// set up in `s`.
boost::asio::awaitable<std::optional<Result<JobRunOutcome>>> decide(RunState& s,
                                                                    SuccessfulCandidate c) {
  using Decided = std::optional<Result<JobRunOutcome>>;
  const JobRun& h = s.run;
  if (co_await job_gone(s, &c)) co_return Decided(JobRunOutcome{JobRunCancelled{}});

  Job checking = JobRunning{c.job.id, c.job.input_file_path, JobProgressIndeterminate{},
                            JobStage{std::string(kOutputSizeCheckStageId), 0, 0, s.extension.name}};
  co_await engine_update_job_state(std::move(checking), h.context.engine, c.job.id, false);

  // Read once, so the trace, the decision and the reason given below agree even if the setting
  // changes during one of the awaits.
  const bool enabled = co_await h.context.settings.retry_larger_outputs_enabled();
  {
    const InnerEvent e = event::OutputSizeRetryCandidateMeasured{
        c.iteration_index, c.quality, c.input_size, c.output_size, c.outputs.size(), enabled};
    co_await trace(h, c.job, s.extension, e);
  }
  // Strictly larger: with an input of 1000 bytes, an output of 1000 is kept and one of 1001 asks
  // for a retry.
  const bool wanted = enabled && !c.outputs.empty() && c.output_size > c.input_size;

  if (wanted) {
    if (auto match = co_await skip_scenario_check(h, c)) {
      {
        const InnerEvent e = event::OutputSizeRetrySkippedByPolicy{
            std::move(match->rule_id), std::move(match->input_extension),
            std::move(match->output_extensions)};
        co_await trace(h, c.job, s.extension, e);
      }
      // The check and the trace above were awaited, so the job may have left the table since the
      // last look; finalizing comes only after another one.
      if (co_await job_gone(s, &c)) co_return Decided(JobRunOutcome{JobRunCancelled{}});
      // A retry that succeeded takes the place of the earlier candidate without their sizes being
      // compared.
      co_await clean_previous(s);
      auto done = co_await finalize(s, std::move(c));
      co_return Decided(std::move(done));
    }
  }
  std::optional<std::string> next;
  // Stays empty when no retry is wanted, so the branch below ends the run in four cases: setting
  // off, no outputs, outputs not larger, or no quality left to try.
  if (wanted) next = co_await next_quality(h, c, s.tried);
  if (co_await job_gone(s, &c)) co_return Decided(JobRunOutcome{JobRunCancelled{}});

  if (!next) {
    {
      const InnerEvent e = event::OutputSizeRetryUnavailable{
          c.iteration_index, c.quality,
          std::string(output_size_retry_unavailable_reason(c, enabled))};
      co_await trace(h, c.job, s.extension, e);
    }
    if (co_await job_gone(s, &c)) co_return Decided(JobRunOutcome{JobRunCancelled{}});
    co_await clean_previous(s);
    auto done = co_await finalize(s, std::move(c));
    co_return Decided(std::move(done));
  }

  {
    const InnerEvent e = event::OutputSizeRetrySelected{c.iteration_index, c.quality, *next};
    co_await trace(h, c.job, s.extension, e);
  }
  // From here the current candidate is the one to fall back on, so the older one can go.
  co_await clean_previous(s);
  auto retry = co_await output_size_retry_params(h.media_files, c.job, *next);
  if (!retry) {
    if (co_await job_gone(s, &c)) co_return Decided(JobRunOutcome{JobRunCancelled{}});
    // The retry did not get as far as running but is counted as the failed iteration: after
    // candidate 0 this is 1.
    const std::uint64_t failed = c.iteration_index + 1;
    // Copied because fall_back takes the job by reference while the candidate that holds it is
    // moved away in the same call.
    const JobParams failed_job = c.job;
    std::string message = retry.error().debug_text();
    auto done = co_await fall_back(s, std::move(c), failed_job, std::move(message), failed);
    co_return Decided(std::move(done));
  }
  // Both qualities are recorded before the candidate is moved into previous, as its quality is
  // read from it. The new parameters and the index then change together for the loop's next round.
  s.tried.insert(c.quality);
  s.tried.insert(*next);
  s.previous = std::move(c);
  s.current = std::move(*retry);
  ++s.index;
  co_return std::nullopt;
}

}  // namespace

// Tests in the same order as the condition in decide. When retries are on and the outputs are
// larger, the only reason left is that no further quality was found, so this is meant for a
// candidate with no next quality.
std::string_view output_size_retry_unavailable_reason(const SuccessfulCandidate& candidate,
                                                      bool retry_enabled) {
  if (!retry_enabled) return kRetryReasonSettingDisabled;
  if (candidate.outputs.empty()) return kRetryReasonNoOutputFiles;
  if (candidate.output_size > candidate.input_size) return kRetryReasonNoValidNextQuality;
  return kRetryReasonOutputNotLarger;
}

SkipScenarioScan output_size_retry_scan_skip_scenarios(const nlohmann::json& scenarios,
                                                       common::MediaType media_type,
                                                       std::string_view input_extension,
                                                       const std::vector<std::string>& outputs) {
  SkipScenarioScan scan;
  auto changed = changed_extensions(input_extension, outputs);
  // Without a change of extension the rules are not looked at, so malformed ones are not reported
  // either.
  if (!changed) return scan;
  auto& [input, output_extensions] = *changed;
  if (!scenarios.is_array()) {
    scan.problems.push_back(
        {std::nullopt, std::nullopt, "quality_size_retry_skip_scenarios must be an array"});
    return scan;
  }
  const std::string media_type_name(common::media_type_name(media_type));
  std::uint64_t index = 0;
  for (const nlohmann::json& rule : scenarios) {
    // Counted up before the checks, so that a rule skipped with continue still uses up its
    // position. In a list whose first entry is a number, the second entry is reported as index 1.
    const std::uint64_t i = index++;
    if (!rule.is_object()) {
      scan.problems.push_back({i, std::nullopt, "rule must be an object"});
      continue;
    }
    auto id_member = rule.find("id");
    std::string id;
    // A missing id, one of another type and one of white space only all leave this empty and give
    // the same problem.
    if (id_member != rule.end() && id_member->is_string())
      id = std::string(trim_unicode_white_space(id_member->get_ref<const std::string&>()));
    if (id.empty()) {
      scan.problems.push_back({i, std::nullopt, "rule id must be a non-empty string"});
      continue;
    }
    // The slots follow the order of kMembers, and the match below uses them by number: 0 media
    // types, 1 input extensions, 2 output extensions. Reordering one means changing the other.
    std::optional<mp::SkipRuleList> lists[3];
    constexpr std::pair<std::string_view, mp::SkipRuleNormalizer> kMembers[3] = {
        {"media_types", mp::skip_rule_normalize_media_type_entry},
        {"input_extensions", mp::skip_rule_normalize_extension_entry},
        {"output_extensions", mp::skip_rule_normalize_extension_entry}};
    std::optional<SkipScenarioProblem> problem;
    // Stops at the first member that is wrong, so a rule adds one problem at most. A missing
    // member is passed on as a null pointer, and the list reader decides what that means.
    for (std::size_t m = 0; m < 3 && !problem; ++m) {
      auto member = rule.find(std::string(kMembers[m].first));
      auto read = mp::skip_rule_read_list(
          i, id, kMembers[m].first, member == rule.end() ? nullptr : &*member, kMembers[m].second);
      if (auto* invalid = std::get_if<mp::SkipRuleInvalid>(&read))
        problem = SkipScenarioProblem{invalid->index, invalid->id, invalid->message};
      else if (auto* list = std::get_if<mp::SkipRuleList>(&read))
        lists[m] = std::move(*list);
    }
    // A broken rule is left out as a whole, and the rules after it can still match.
    if (problem) {
      scan.problems.push_back(std::move(*problem));
      continue;
    }
    // One fitting output is enough: with outputs mp4 and gif, a list that names gif matches. An
    // empty slot puts no limit on the outputs.
    const bool outputs_match =
        !lists[2] ||
        std::any_of(output_extensions.begin(), output_extensions.end(),
                    [&](const std::string& e) { return mp::matches_wildcard_list(lists[2], e); });
    if (mp::matches_wildcard_list(lists[0], media_type_name) &&
        mp::matches_wildcard_list(lists[1], input) && outputs_match) {
      // The first match wins and ends the scan, so problems in later rules are not found in this
      // pass. The input is copied and the list moved, as nothing reads it after the return.
      scan.match = SkipScenarioMatch{std::move(id), input, std::move(output_extensions)};
      return scan;
    }
  }
  return scan;
}

std::optional<std::string> output_size_retry_next_quality_in(const std::vector<std::string>& order,
                                                             const nlohmann::json& presets_options,
                                                             common::MediaType media_type,
                                                             std::string_view current,
                                                             const std::set<std::string>& tried) {
  // The search starts after the first place of the current quality and does not wrap around. With
  // the order a, b, c, current a and b already tried, it gives c if the options offer c for this
  // media type, and nothing otherwise.
  auto at = std::find(order.begin(), order.end(), current);
  if (at == order.end()) return std::nullopt;
  for (auto it = std::next(at); it != order.end(); ++it) {
    if (trim_unicode_white_space(*it).empty() || tried.contains(*it)) continue;
    if (rcm::presets_options_quality_has_option(presets_options, media_type, *it)) return *it;
  }
  return std::nullopt;
}

boost::asio::awaitable<Result<JobParams>> output_size_retry_params(MediaFiles& media_files,
                                                                   const JobParams& job,
                                                                   std::string quality) {
  JobParams next = job;
  // An override that is not an object, null for example, is replaced by an empty one, since
  // indexing a string or an array by key would throw.
  nlohmann::json override_value =
      next.presets_override.is_object() ? next.presets_override : nlohmann::json::object();
  // Replaces the whole quality member, so other keys inside it are dropped, while the rest of the
  // override stays as it was.
  override_value["quality"] = nlohmann::json{{"type", std::move(quality)}};
  next.presets_override = std::move(override_value);
  // Computed after the override is in place, because the file parameters below have to follow the
  // new quality. The work is done on a copy, so a failure leaves the caller's job as it was.
  nlohmann::json effective = job_effective_presets(next);
  TW_CO_ASSIGN_OR_RETURN(next.files_params,
                         co_await job_files_params(media_files, next, std::move(effective)));
  co_return next;
}

namespace {

boost::asio::awaitable<Result<JobRunOutcome>> run_iterations(JobRun& run, JobParams job,
                                                             Extension extension,
                                                             RunFolderRemovals& removals) {
  EngineContext& context = run.context;
  engine_jobs_durations_mark_started(context.engine, job.id);
  TW_CO_ASSIGN_OR_RETURN(auto input, job_input_params_to_json(job, true), "debug-traces");
  {
    const InnerEvent e = event::JobStarted{std::move(input)};

    co_await trace(run, job, extension, e);
  }

  // The job is moved into the state here, so the start trace above had to use it first; from now
  // on the loop reads s.current.
  RunState s{run, extension, std::move(job), 0, std::nullopt, {}, removals};
  for (;;) {
    if (co_await job_gone(s, nullptr)) co_return JobRunOutcome{JobRunCancelled{}};
    // A retry's iteration starts with the folder of the one before it gone.
    co_await s.removals.wait();

    std::vector<std::string> created;
    // A placeholder that both branches below overwrite, needed because the result is declared
    // before it is known.
    IterationResult outcome = std::unexpected(Error("unset"));
    std::string run_name = job_iteration_run_name(s.current.id, s.index);
    auto dir = co_await engine_create_job_temp_dir(context.runtime, context.resolver, run_name);
    // A folder that could not be created is handled like an iteration that ended in an error, so a
    // retry still falls back on the earlier candidate.
    if (!dir) {
      outcome = std::unexpected(std::move(dir.error()));
    } else {
      outcome = co_await run.iterations.run_iteration(s.current, s.index, extension, *dir, created);
      engine_repl_remove_job(context.repl, s.current.id);
      // Nothing after the iteration reads its folder: the outputs were placed outside it.
      s.removals.start_iteration(std::move(*dir));
      // After an error, a failure or a cancellation no candidate takes over the files the
      // iteration created, so they are cleaned up here. After a success they belong to the
      // candidate.
      if (!outcome || !std::holds_alternative<IterationSuccess>(*outcome))
        co_await run.candidates.remove_others(created, s.current.input_file_path);
    }

    if (!outcome) {
      if (co_await job_gone(s, nullptr)) co_return JobRunOutcome{JobRunCancelled{}};
      // Without an earlier candidate, an error ends the run as an error, while a failure reported
      // by the iteration further down becomes a JobRunFailed outcome with its details.
      if (!s.previous) co_return std::unexpected(std::move(outcome.error()));
      SuccessfulCandidate kept = std::move(*s.previous);
      s.previous.reset();
      std::string message = outcome.error().debug_text();
      auto done = co_await fall_back(s, std::move(kept), s.current, std::move(message), s.index);
      co_return done;
    }
    // The iteration itself reported the cancellation, so the table is not asked again and only the
    // earlier candidate is left to clean.
    if (std::holds_alternative<IterationCancelled>(*outcome)) {
      co_await clean_previous(s);
      co_return JobRunOutcome{JobRunCancelled{}};
    }
    if (auto* failure = std::get_if<IterationFailure>(&*outcome)) {
      if (co_await job_gone(s, nullptr)) co_return JobRunOutcome{JobRunCancelled{}};
      if (!s.previous) co_return JobRunOutcome{JobRunFailed{s.current, extension, *failure}};
      SuccessfulCandidate kept = std::move(*s.previous);
      s.previous.reset();
      std::string message = failure->error;
      auto done = co_await fall_back(s, std::move(kept), s.current, std::move(message),
                                     failure->iteration_index);
      co_return done;
    }
    auto& success = std::get<IterationSuccess>(*outcome);
    if (!success.candidate) co_return fail("job-run-iteration-success-without-candidate");
    SuccessfulCandidate candidate = std::move(*success.candidate);
    auto decided = co_await decide(s, std::move(candidate));
    // An empty result means that decide has put the retry's parameters and index into the state,
    // and the loop goes round again.
    if (decided) co_return std::move(*decided);
  }
}

}  // namespace

// Takes its arguments by value, so they live in this coroutine's frame until the last removal that
// refers to the run has been waited for.
boost::asio::awaitable<Result<JobRunOutcome>> run_media_file_job(JobRun run, JobParams job,
                                                                 Extension extension) {
  // Declared outside run_iterations, so that each of its many returns still comes through the wait
  // below.
  RunFolderRemovals removals(run);
  // Copied before the job is moved away, as the intermediate folders are named by it.
  const std::string id = job.id;
  auto outcome = co_await run_iterations(run, std::move(job), std::move(extension), removals);
  // The run ends with the folder of its last iteration gone, and with the job's intermediate
  // folders, whatever its outcome; the two removals go on side by side. A completed job's
  // intermediate folders went in its last output's move, in the same visit to the blocking pool,
  // unless that output was copied from another file system.
  const auto* completed = outcome ? std::get_if<JobRunCompleted>(&*outcome) : nullptr;
  // An error, a failure and a cancellation all leave this pointer null, so the intermediate
  // folders are removed for them too.
  if (!completed || !completed->result.intermediate_folders_removed)
    removals.start_intermediate(id);
  co_await removals.wait();
  co_return outcome;
}

}  // namespace tw::features::ext::engine
