// CandidateFiles: an iteration's files from their intermediate paths to their final places. The
// iteration asks it where its declared files go (`prepare`) and where each output is to end up
// (`final_path`); the job run hands it the kept candidate to move into place (`finalize`), a
// candidate that is not kept to delete (`clean`), the fall back to an earlier candidate after a
// failed retry to report (`fall_back`), and what a failed iteration prepared to delete
// (`remove_others`). `EngineCandidateFiles` (output_files.h) is the engine's own; tests script one.
//
// Only `prepare`, `final_path` and `finalize` fail; the clean-up steps drop their failures.
//
//   auto prepared = co_await candidates.prepare(job, stages, run_name);
//   auto final_path = co_await candidates.final_path(job, "video", file);
//   auto done = co_await candidates.finalize(std::move(kept));
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/ext/engine/iteration_records.h"
#include "features/ext/engine/job_params.h"
#include "features/ext/jsbridge/models.h"
#include "utils/error.h"

namespace tw::features::ext::engine {

class CandidateFiles {
 public:
  virtual ~CandidateFiles() = default;
  // Paths in the iteration's intermediate-output directory for every declared file.
  virtual boost::asio::awaitable<Result<PreparedOutputFiles>> prepare(
      const JobParams& job, const jsbridge::Stages& stages, std::string run_name) = 0;
  // The final path of one output file: its place in the output directory of the job's file
  // parameters (those it was started with, or those of its retry's presets).
  virtual boost::asio::awaitable<Result<std::string>> final_path(
      const JobParams& job, const std::string& file_key, const jsbridge::StagesFile& file) = 0;
  // Moves the kept candidate's outputs into place; the job's completed result.
  virtual boost::asio::awaitable<Result<FinalizedCandidate>> finalize(
      SuccessfulCandidate candidate) = 0;
  // Traces and deletes a candidate that is not kept.
  virtual boost::asio::awaitable<void> clean(const SuccessfulCandidate& candidate) = 0;
  // Reports and traces the fall back to an earlier candidate: the failed iteration's params,
  // its message, the failed and the fallback indexes.
  virtual boost::asio::awaitable<void> fall_back(const JobParams& failed_job,
                                                 std::string error_message,
                                                 std::uint64_t failed_iteration_index,
                                                 std::uint64_t fallback_iteration_index) = 0;
  // Deletes the paths, sparing `kept`.
  virtual boost::asio::awaitable<void> remove_others(std::vector<std::string> paths,
                                                     std::string kept) = 0;
};

}  // namespace tw::features::ext::engine
