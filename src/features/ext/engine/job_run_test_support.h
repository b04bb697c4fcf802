// Fixtures of the job-run and job-task tests: the engine over a fresh extensions database (with
// its jobs_history table), a stored manifest, the user-settings table, and a job whose
// iterations are scripted: each writes real output files of the sizes a test asks for into a
// folder of its own, and the candidate steps move, delete and log them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "features/ext/engine/engine_test_support.h"
#include "features/ext/engine/job_run.h"
#include "features/ext/sql/jobs_history_table.h"
#include "features/remote_config_manifest/manifest.h"
#include "features/remote_config_manifest/test_manifest.h"

namespace tw::features::ext::engine::testing {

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

class JobRunFixture : public EngineFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EngineFixture::SetUp());
    ASSERT_NO_FATAL_FAILURE(exec(std::string(sql::kCreateJobsHistoryTable)));
    ASSERT_TRUE(await(service::kv_store::kv_store_create_table(settings_)));
    store_manifest({});

    platform::shell::PathResolverRoots roots;
    roots.identifier = "com.tarnwhistle";
    roots.data_home = dir_.path() / "data";
    handler_.engine = engine_;
    handler_.repl = repl_;
    handler_.runtime = &runtime_;
    handler_.resolver = std::make_shared<platform::shell::PathResolver>(roots);
    handler_.manifest = manifest_;
    handler_.user_settings = settings_;
    handler_.media_files.per_file_params =
        [this](const std::string&) -> Result<std::optional<common::CurrentFileParams>> {
      if (per_file_failure) return std::unexpected(*per_file_failure);
      return std::optional<common::CurrentFileParams>();
    };
    handler_.media_files.resolve_job_files_params =
        [](std::optional<common::CurrentFileParams>, std::string input,
           nlohmann::json presets) -> boost::asio::awaitable<Result<jsbridge::FilesParams>> {
      jsbridge::FilesParams p{input, "mp4", 1000, "/out", "a-" + quality_of(presets)};
      co_return p;
    };
    handler_.history = jobs_history_writer(engine_);
    JobRunSteps& s = handler_.steps;
    s.run_iteration = [this](const JobParams& job, std::uint64_t index, const Extension& e,
                             std::string dir, std::vector<std::string>& created) {
      return iteration(job, index, e, std::move(dir), created);
    };
    s.finalize_candidate = [this](SuccessfulCandidate c) { return finalize(std::move(c)); };
    s.clean_candidates = [this](const SuccessfulCandidate& c) { return clean(c); };
    s.clean_previous = [this](std::optional<SuccessfulCandidate> c) {
      return clean_previous(std::move(c));
    };
    s.failure_fallback = [this](const JobParams&, std::string message, std::uint64_t failed,
                                std::uint64_t fallback) {
      return fallback_step(std::move(message), failed, fallback);
    };
    s.remove_other_candidates = [this](std::vector<std::string> paths, std::string kept) {
      return remove_others(std::move(paths), std::move(kept));
    };

    write_bytes(input_path(), 1000);
    job_.id = "j1";
    job_.input_file_path = input_path().string();
    job_.files_params = {job_.input_file_path, "mp4", 1000, "/out", "a"};
    job_.presets_global = nlohmann::json{{"quality", {{"type", "original"}}}, {"codec", "h264"}};
    job_.presets_override = nullptr;
    job_.media_type = common::MediaType::video;
    extension_.name = "video-ext";
    engine_jobs_insert(engine_, job_.id, JobPending{job_.id, job_.input_file_path});
  }

  // The default test manifest with `members` replacing its values (JSON5 texts).
  void store_manifest(const std::map<std::string, std::string>& members) {
    auto manifest = remote_config_manifest::remote_config_manifest_from_json5(
        remote_config_manifest::testing::manifest_text(members));
    ASSERT_TRUE(manifest) << manifest.error().debug_text();
    manifest_->set_text(wire::write_json(*manifest));
  }
  // A stored order original, high, medium, low with `offered` the video qualities on offer.
  void store_order(const std::string& order, const std::string& offered,
                   const std::string& scenarios = "[]") {
    store_manifest(
        {{"quality_size_retry_order", order},
         {"presets_options", "{video: {sections: [{id: \"quality\", options: " + offered + "}]}}"},
         {"quality_size_retry_skip_scenarios", scenarios}});
  }
  void store_setting(const std::string& key, const std::string& json) {
    ASSERT_TRUE(await(service::kv_store::kv_store_set_text(settings_, key, json)));
  }

  std::filesystem::path input_path() const { return files_.path() / "in.mp4"; }

  Result<JobRunOutcome> run() { return await(run_media_file_job(handler_, job_, extension_)); }

  // The traces of the output-size retry, in written order.
  std::vector<InnerEvent> retry_events() {
    std::vector<InnerEvent> out;
    for (InnerEvent& e : events(job_.id)) {
      if (as<event::JobStarted>(e) || as<event::JobUpdated>(e) || as<event::JobFinished>(e) ||
          as<event::JobError>(e))
        continue;
      out.push_back(std::move(e));
    }
    return out;
  }

  boost::asio::awaitable<IterationResult> iteration(const JobParams& job, std::uint64_t index,
                                                    const Extension& e, std::string dir,
                                                    std::vector<std::string>& created) {
    Seen seen{job, index, dir, std::filesystem::is_directory(dir), true};
    for (const Seen& before : seen_)
      seen.earlier_temp_dirs_gone &= !std::filesystem::exists(before.temp_dir);
    seen_.push_back(seen);
    if (index >= script.size()) co_return fail("no scripted iteration " + std::to_string(index));
    const Step& step = script[index];
    auto candidate = std::make_unique<SuccessfulCandidate>();
    candidate->job = job;
    candidate->extension = e;
    for (std::size_t i = 0; i < step.outputs.size(); ++i) {
      const auto& [ext, size] = step.outputs[i];
      const std::string name = "out" + std::to_string(i) + "." + ext;
      auto intermediate = files_.path() / ("it" + std::to_string(index)) / name;
      write_bytes(intermediate, size);
      created.push_back(intermediate.string());
      candidate->outputs.push_back(
          {intermediate.string(), (files_.path() / "final" / name).string(), size});
      candidate->output_size += size;
    }
    candidate->candidate_paths = created;
    candidate->quality = quality_of(job_effective_presets(job));
    candidate->input_size = job.files_params.input_file_size;
    candidate->iteration_index = index;
    candidate->iteration_number = index + 1;
    if (step.removes_job) engine_jobs_update_remove(job.id);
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
  void engine_jobs_update_remove(const std::string& id) {
    engine_.jobs->with([&](std::map<std::string, Job>& jobs) { jobs.erase(id); });
  }

  boost::asio::awaitable<Result<FinalizedCandidate>> finalize(SuccessfulCandidate c) {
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
  boost::asio::awaitable<void> clean(const SuccessfulCandidate& c) {
    log.push_back("clean " + std::to_string(c.iteration_index));
    for (const std::string& p : c.candidate_paths)
      std::filesystem::remove(p);
    co_return;
  }
  boost::asio::awaitable<void> clean_previous(std::optional<SuccessfulCandidate> c) {
    if (c) co_await clean(*c);
  }
  boost::asio::awaitable<void> fallback_step(std::string message, std::uint64_t failed,
                                             std::uint64_t fallback) {
    log.push_back("fallback " + std::to_string(failed) + " " + std::to_string(fallback) + " " +
                  message);
    co_return;
  }
  boost::asio::awaitable<void> remove_others(std::vector<std::string> paths, std::string kept) {
    log.push_back("remove " + std::to_string(paths.size()));
    for (const std::string& p : paths)
      if (p != kept) std::filesystem::remove(p);
    co_return;
  }

  // The temporary directory of an iteration, by index.
  std::filesystem::path temp_dir(std::uint64_t index) const {
    return dir_.path() / "data" / "com.tarnwhistle" / "temporary-jsext" /
           ("j1-iteration-" + std::to_string(index));
  }

  std::vector<Step> script;
  std::vector<Seen> seen_;
  std::vector<std::string> log;
  std::optional<Error> per_file_failure;
  std::function<Result<void>(const SuccessfulCandidate&)> finalize_hook;

  TestKvDatabase kv_{dir_.path() / "kv.db"};
  service::kv_store::KvTable settings_ = kv_.table("user_settings");
  std::shared_ptr<remote_config_manifest::StoredTextManifestStore> manifest_ =
      std::make_shared<remote_config_manifest::StoredTextManifestStore>();
  std::shared_ptr<EngineReplTable> repl_ = std::make_shared<EngineReplTable>();
  service::sql::testing::TempDir files_{"job-run-files"};
  JobRunHandler handler_;
  JobParams job_;
  Extension extension_;
};

}  // namespace tw::features::ext::engine::testing
