// IterationRunner: one iteration of a job, the run of its extension's pipeline with the job's
// params at one iteration index, in a temporary directory that the job run made for it. The job
// run calls it once per attempt; `MediaFileIteration` (media_file.h) is the engine's own, and
// the job-run tests script one.
//
// Every path the iteration creates goes into `created_paths`, which the caller owns until the
// iteration has ended, so that the run can delete what an unsuccessful iteration left.
//
//   std::vector<std::string> created;
//   IterationResult outcome = co_await iterations.run_iteration(job, 0, extension, dir, created);
//   if (outcome && std::holds_alternative<IterationSuccess>(*outcome)) { ... }
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/ext/engine/iteration_records.h"
#include "features/ext/engine/job_params.h"
#include "utils/error.h"

namespace tw::features::ext::engine {

using IterationResult = Result<IterationOutcome>;

class IterationRunner {
 public:
  virtual ~IterationRunner() = default;
  // Success with the candidate to keep, a failure the user is to see, `Cancelled` when the job
  // left the job table, or an error for anything else.
  virtual boost::asio::awaitable<IterationResult> run_iteration(
      const JobParams& job, std::uint64_t iteration_index, const Extension& extension,
      std::string temp_dir, std::vector<std::string>& created_paths) = 0;
};

}  // namespace tw::features::ext::engine
