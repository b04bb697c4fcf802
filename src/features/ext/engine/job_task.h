// The task of one engine job: it runs the job (`run_media_file_job`) and records the outcome
// where the rest of the program looks for it: the final state with its duration in the job
// table, the closing debug traces, the `jobs_history` row and the notice to the job-event
// observer. A completed or failed job is recorded with the params of the iteration that
// produced it (a kept retry's, with the retried quality); a run error with the task's own. A
// cancelled job, or a run error of a job that has left the table, records nothing.
//
// The scheduler starts one task per job and nobody waits for it: its end is seen only through
// the job table, the traces and the notice. Whoever must wait for the end (a test) awaits
// `media_file_job_task` itself; the program's exit, which has just cancelled every job, waits for
// the spawned tasks to end (`engine_wait_job_tasks`), since a cancelled job's task removes its run
// folder and temporary output on its way out.
//
// A restarted file's job has the id of the job it replaces, and so its run folders, candidate
// names and table entries: a task whose id an earlier task still serves waits until that task
// has ended before it runs, and a task whose job left the table (`engine_remove_job`) takes no
// later job under the id for its own; it records only what a removed job's task records.
//
// Everything the job's `JobRun` refers to must outlive the task.
//
//   engine_spawn_job_task(steps.job_run(), job, extension);
//   runtime::block_on(context.runtime.executor(), media_file_job_task(run, job, extension));
//   bool ended = co_await engine_wait_job_tasks(std::chrono::seconds(2));
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "features/ext/engine/job_run.h"

namespace tw::features::ext::engine {

// Starts `media_file_job_task` on the run time's executor and returns at once. An exception
// escaping the task is reported under "media-file-job-task" and the job, when still in the
// table, ends in Error with the exception's text, so that it never stays Running with nothing
// behind it. `keep_alive` is held until the task has ended (what `run` refers to).
void engine_spawn_job_task(JobRun run, JobParams job, Extension extension,
                           std::shared_ptr<const void> keep_alive = nullptr);

boost::asio::awaitable<void> media_file_job_task(JobRun run, JobParams job, Extension extension);

// Waits until every task spawned by `engine_spawn_job_task` in this process and not yet ended
// when the wait begins has ended (true), or until `limit` has passed (false). Tasks spawned
// during the wait are not waited for.
boost::asio::awaitable<bool> engine_wait_job_tasks(std::chrono::milliseconds limit);

}  // namespace tw::features::ext::engine
