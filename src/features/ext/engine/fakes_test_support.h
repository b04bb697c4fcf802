// Scripted fakes of the engine's interfaces, shared by its tests: the media-file handler's side
// of a job (`FakeMediaFiles`), an iteration's candidate files (`FakeCandidateFiles`), the user
// settings (`FakeEngineSettings`) and iterations that follow a script (`ScriptedIterations`).
// Each keeps what it was asked and can be told to fail.
//
//   FakeMediaFiles media_files;
//   media_files.own_error = "media-files-handler-per-file-params-poisoned";
//   FakeCandidateFiles candidates;
//   candidates.final_paths = {{"o", "/out/o.jpg"}};
//   ScriptedIterations iterations(engine, files_dir);
//   iterations.script = {Step{Step::success, {{"mp4", 5000}}}};
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/ext/engine/candidate_files.h"
#include "features/ext/engine/engine_settings.h"
#include "features/ext/engine/iteration_runner.h"
#include "features/ext/engine/job_table.h"
#include "features/ext/engine/media_files.h"

namespace tw::features::ext::engine::testing {

// The quality type of a presets object, "original" without one.
inline std::string quality_of(const nlohmann::json& presets) {
  auto q = presets.find("quality");
  if (!presets.is_object() || q == presets.end() || !q->is_object()) return "original";
  auto t = q->find("type");
  return t != q->end() && t->is_string() ? t->get<std::string>() : "original";
}

inline void write_bytes(const std::filesystem::path& path, std::uint64_t size) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

inline std::string name_with_extension(const jsbridge::StagesFile& file) {
  return std::visit([](const auto& f) { return f.name_with_extension; }, file);
}

// The media-file handler and the saved presets as a test sets them; counts every read.
class FakeMediaFiles final : public MediaFiles {
 public:
  std::optional<common::CurrentFileParams> own;
  common::CurrentFileParams preset;
  std::optional<std::string> own_error, preset_error, resolve_error;
  // The selected saved preset of each media type; a type without one fails as the store does.
  std::map<common::MediaType, nlohmann::json> reusable_presets;
  // The resolved parameters: `resolve_with` of the input and the presets when set, else
  // `resolved`.
  jsbridge::FilesParams resolved;
  std::function<jsbridge::FilesParams(const std::string& input, const nlohmann::json& presets)>
      resolve_with;
  int own_reads = 0, preset_reads = 0;
  std::vector<std::string> own_ids;                              // the ids asked for, in order
  std::vector<std::pair<std::string, nlohmann::json>> resolves;  // input path, presets

  boost::asio::awaitable<Result<std::optional<common::CurrentFileParams>>> per_file_params(
      std::string job_id) override {
    ++own_reads;
    own_ids.push_back(std::move(job_id));
    if (own_error) co_return fail(*own_error);
    co_return own;
  }
  boost::asio::awaitable<Result<common::CurrentFileParams>> selected_processing_settings()
      override {
    ++preset_reads;
    if (preset_error) co_return fail(*preset_error);
    co_return preset;
  }
  boost::asio::awaitable<Result<nlohmann::json>> selected_reusable_preset(
      common::MediaType media_type) override {
    const auto found = reusable_presets.find(media_type);
    if (found == reusable_presets.end()) co_return fail("media-presets-selected-id-missing");
    co_return found->second;
  }
  boost::asio::awaitable<Result<jsbridge::FilesParams>> resolve_job_files_params(
      std::optional<common::CurrentFileParams>, std::string input, nlohmann::json presets,
      std::optional<common::OutputNameValues>) override {
    resolves.emplace_back(input, presets);
    if (resolve_error) co_return fail(*resolve_error);
    if (resolve_with) co_return resolve_with(input, presets);
    co_return resolved;
  }
};

// An iteration's files as a test sets them.
//
// `prepare` makes "{intermediate_root}/{run name}" and in it one file per declared file, named
// ".tarnwhistle-tmp-{run name}.{name}" and holding "12345" (what a stage would have written).
// `final_path` is `fixed_final_path` when set, else the file key's entry of `final_paths`, else
// "{final_dir}/{quality}-{name}", else the error "output-file-final-path-error". The job-run
// steps log what they are asked ("finalize 1 count 2", "clean 0", "fallback 1 0 {message}",
// "remove 3") and move or delete the candidate's files as the real ones would.
class FakeCandidateFiles final : public CandidateFiles {
 public:
  std::optional<std::filesystem::path> intermediate_root;
  std::optional<std::string> fixed_final_path;
  std::map<std::string, std::string> final_paths;
  std::optional<std::filesystem::path> final_dir;
  // Runs before the kept candidate is moved; a failure ends the finalisation.
  std::function<Result<void>(const SuccessfulCandidate&)> finalize_hook;

  std::vector<std::string> run_names;              // of every `prepare`
  std::vector<nlohmann::json> final_path_presets;  // of the job of every `final_path`
  std::vector<std::string> log;

  boost::asio::awaitable<Result<PreparedOutputFiles>> prepare(const JobParams& job,
                                                              const jsbridge::Stages& stages,
                                                              std::string run_name) override {
    run_names.push_back(run_name);
    if (!intermediate_root) co_return fail("no-intermediate-root");
    PreparedOutputFiles prepared;
    prepared.files["input"] = job.input_file_path;
    const std::filesystem::path dir = *intermediate_root / run_name;
    std::filesystem::create_directories(dir);
    for (const auto& [key, file] : stages.files) {
      const std::string path =
          (dir / (".tarnwhistle-tmp-" + run_name + "." + name_with_extension(file))).string();
      std::ofstream(path) << "12345";
      prepared.files[key] = path;
      prepared.paths.push_back(path);
    }
    co_return prepared;
  }

  boost::asio::awaitable<Result<std::string>> final_path(
      const JobParams& job, const std::string& file_key,
      const jsbridge::StagesFile& file) override {
    const nlohmann::json effective_presets = job_effective_presets(job);
    final_path_presets.push_back(effective_presets);
    if (fixed_final_path) co_return *fixed_final_path;
    if (auto it = final_paths.find(file_key); it != final_paths.end()) co_return it->second;
    if (!final_dir) co_return fail("output-file-final-path-error");
    co_return (*final_dir / (quality_of(effective_presets) + "-" + name_with_extension(file)))
        .string();
  }

  boost::asio::awaitable<Result<FinalizedCandidate>> finalize(SuccessfulCandidate c) override {
    log.push_back("finalize " + std::to_string(c.iteration_index) + " count " +
                  std::to_string(c.iteration_number));
    if (finalize_hook) {
      TW_CO_RETURN_IF_ERROR(finalize_hook(c));
    }
    FinalizedCandidate done{c.job, c.extension, {}};
    for (const CandidateOutput& o : c.outputs) {
      std::filesystem::create_directories(std::filesystem::path(o.final_path).parent_path());
      std::filesystem::rename(o.intermediate_path, o.final_path);
      done.output_files.push_back({o.final_path, o.size});
    }
    co_return done;
  }

  boost::asio::awaitable<void> clean(const SuccessfulCandidate& c) override {
    log.push_back("clean " + std::to_string(c.iteration_index));
    for (const std::string& p : c.candidate_paths)
      std::filesystem::remove(p);
    co_return;
  }

  boost::asio::awaitable<void> fall_back(const JobParams&, std::string message,
                                         std::uint64_t failed, std::uint64_t fallback) override {
    log.push_back("fallback " + std::to_string(failed) + " " + std::to_string(fallback) + " " +
                  message);
    co_return;
  }

  boost::asio::awaitable<void> remove_others(std::vector<std::string> paths,
                                             std::string kept) override {
    log.push_back("remove " + std::to_string(paths.size()));
    for (const std::string& p : paths)
      if (p != kept) std::filesystem::remove(p);
    co_return;
  }
};

// The user settings as a test sets them; counts the reads of the file-times setting.
class FakeEngineSettings final : public EngineSettings {
 public:
  zodovud::js::RuntimeConfig js;
  bool hardware_acceleration = false;
  bool jobs_debug_mode = false;
  bool retry_larger_outputs = true;
  bool copy_fs_metadata = false;
  int copy_fs_metadata_reads = 0;

  boost::asio::awaitable<Result<zodovud::js::RuntimeConfig>> js_settings() override {
    co_return js;
  }
  boost::asio::awaitable<bool> hardware_acceleration_enabled() override {
    co_return hardware_acceleration;
  }
  boost::asio::awaitable<bool> jobs_debug_mode_enabled() override { co_return jobs_debug_mode; }
  boost::asio::awaitable<bool> retry_larger_outputs_enabled() override {
    co_return retry_larger_outputs;
  }
  boost::asio::awaitable<bool> copy_fs_metadata_enabled() override {
    ++copy_fs_metadata_reads;
    co_return copy_fs_metadata;
  }
};

// What one scripted iteration does.
struct Step {
  enum Kind { success, failure, error, cancel } kind = success;
  std::vector<std::pair<std::string, std::uint64_t>> outputs;  // extension, size in bytes
  bool removes_job = false;  // the job is cancelled while the iteration runs
};

// What an iteration saw when it ran.
struct Seen {
  JobParams job;
  std::uint64_t index = 0;
  std::string temp_dir;
  bool temp_dir_existed = false;
  bool earlier_temp_dirs_gone = true;
};

// Iterations that follow `script` by index: each writes real output files of the sizes its step
// asks for into "{files}/it{index}" and ends as the step says; the finals are meant for
// "{files}/final". An index past the script is an error.
class ScriptedIterations final : public IterationRunner {
 public:
  // `engine` is read at each iteration, so a fixture may fill it in after making the fake.
  ScriptedIterations(const Engine& engine, std::filesystem::path files)
      : engine_(engine), files_(std::move(files)) {}

  std::vector<Step> script;
  std::vector<Seen> seen;

  boost::asio::awaitable<IterationResult> run_iteration(
      const JobParams& job, std::uint64_t index, const Extension& e, std::string dir,
      std::vector<std::string>& created) override {
    Seen now{job, index, dir, std::filesystem::is_directory(dir), true};
    for (const Seen& before : seen)
      now.earlier_temp_dirs_gone &= !std::filesystem::exists(before.temp_dir);
    seen.push_back(now);
    if (index >= script.size()) co_return fail("no scripted iteration " + std::to_string(index));
    const Step& step = script[index];
    auto candidate = std::make_unique<SuccessfulCandidate>();
    candidate->job = job;
    candidate->extension = e;
    for (std::size_t i = 0; i < step.outputs.size(); ++i) {
      const auto& [ext, size] = step.outputs[i];
      const std::string name = "out" + std::to_string(i) + "." + ext;
      auto intermediate = files_ / ("it" + std::to_string(index)) / name;
      write_bytes(intermediate, size);
      created.push_back(intermediate.string());
      candidate->outputs.push_back(
          {intermediate.string(), (files_ / "final" / name).string(), size});
      candidate->output_size += size;
    }
    candidate->candidate_paths = created;
    candidate->quality = quality_of(job_effective_presets(job));
    candidate->input_size = job.files_params.input_file_size;
    candidate->iteration_index = index;
    candidate->iteration_number = index + 1;
    if (step.removes_job) {
      engine_.jobs->with([&](std::map<std::string, Job>& jobs) { jobs.erase(job.id); });
    }
    switch (step.kind) {
      case Step::success:
        co_return IterationOutcome{IterationSuccess{std::move(candidate)}};
      case Step::failure:
        co_return IterationOutcome{IterationFailure{"stage broke",
                                                    JobStage{"encode", 0, 1, e.name},
                                                    {"out line"},
                                                    {"err line"},
                                                    index,
                                                    JobErrorKind::invalid_tool_arguments}};
      case Step::cancel:
        co_return IterationOutcome{IterationCancelled{}};
      case Step::error:
        break;
    }
    co_return std::unexpected(Error("iteration root").context("iteration broke"));
  }

 private:
  const Engine& engine_;
  std::filesystem::path files_;
};

}  // namespace tw::features::ext::engine::testing
