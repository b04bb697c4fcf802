// EngineContext: what the extension engine reaches of the rest of the program, in one place. It
// is built once where the program is set up (and once by each test's fixture) and passed by
// reference; every part of the engine takes what it touches of the program from it.
//
// It holds the engine's job tables with their trace database and notifier (`Engine`), the run
// time whose pools run the file work, the path resolver that finds the cache directory, the user
// settings, the catalogue's variables store and extension store, the stored remote manifest (the
// extension script storage), the external-tools provider, the front end's notices and the REPL
// table where live instances are registered. The services must outlive every job that the context
// serves.
//
// Besides the context, a job takes the engine's three interfaces: `MediaFiles` (media_files.h,
// the media-file handler's side of a job), `IterationRunner` (iteration_runner.h, one iteration)
// and `CandidateFiles` (candidate_files.h, an iteration's files from their intermediate paths to
// their final places). `EngineJobSteps` (job_steps.h) binds their real implementations; `JobRun`
// (job_run.h) is what one job's run works with.
//
//   KvEngineSettings settings(user_settings_table);
//   EngineContext context{.engine = engine_new(notifier, trace_database),
//                         .runtime = runtime,
//                         .resolver = resolver,
//                         .settings = settings,
//                         .variables = variables_store,
//                         .extensions = extension_store,
//                         .manifest = manifest_store,
//                         .script_storage = storage_js::Storage(manifest_store),
//                         .tools = provider,
//                         .frontend_events = frontend_events,
//                         .repl = repl_table};
//   EngineJobSteps steps(context, media_files);
//   engine_spawn_job_task(steps.job_run(), job, extension);
//
// Former names, for readers of older notes:
//   EngineServices                        -> EngineContext
//   MediaFileSeams                        -> MediaFiles (media_files.h)
//   JobRunSteps                           -> IterationRunner and CandidateFiles
//   IterationServices                     -> MediaFileIteration, the real IterationRunner
//   OutputFilesServices                   -> EngineCandidateFiles, the real CandidateFiles
//   PostprocessServices                   -> Postprocessing (postprocess.h)
//   JobRunHandler                         -> JobRun (job_run.h)
//   JobStepsWiring                        -> EngineJobSteps (job_steps.h)
//   engine_job_run_handler                -> EngineJobSteps::job_run
//   run_media_file_job_iteration          -> MediaFileIteration::run_iteration
//   run_iteration_stages                  -> MediaFileIteration::run_stages
//   engine_prepare_output_files           -> EngineCandidateFiles::prepare
//   output_size_retry_finalize_candidate  -> EngineCandidateFiles::finalize
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "features/deps/executable_path_lookup.h"
#include "features/ext/engine/engine_settings.h"
#include "features/ext/engine/job_table.h"
#include "features/ext/engine/os_version.h"
#include "features/ext/engine/repl_job_table.h"
#include "features/ext/storage/extension.h"
#include "features/ext/storage/script_step_bound.h"
#include "features/ext/storage/storage.h"
#include "features/ext/storage_js/storage.h"
#include "features/ext/storage_variables/storage.h"
#include "features/frontend_events/state.h"
#include "features/remote_config_manifest/manifest_store.h"
#include "lib/runtime/runtime.h"
#include "platform/shell/path_resolver.h"
#include "service/kv_store/kv_table.h"
#include "zodovud/js/engine.h"

namespace tw::zodovud::js {
class RuntimeReserve;
}

namespace tw::features::ext::engine {

using storage::Extension;

struct EngineContext {
  Engine engine;
  runtime::Runtime& runtime;
  // Resolves the cache directory that holds "temporary-jsext" and the intermediate outputs.
  platform::shell::PathResolver resolver;
  EngineSettings& settings;
  // The user's values of the extensions' variables.
  storage_variables::Storage variables;
  // The installed extensions' records, read by the health check.
  storage::Storage extensions;
  // The extension script storage: the stored remote manifest's platform tools, its retry order,
  // skip rules and presets options.
  remote_config_manifest::ManifestStore manifest;
  // The platform tools every script instance is made with.
  storage_js::Storage script_storage;
  deps::ExecutablePathLookup& tools;
  frontend_events::FrontendEvents& frontend_events;
  EngineReplTable& repl;
  // Where each job instance's forwarding tasks run: the JavaScript host's executor, which lives
  // until the last script instance has ended.
  boost::asio::any_io_executor forwarders = zodovud::js::host_executor();
  // Runtimes made ahead for the job instances; none: each instance makes its own.
  std::shared_ptr<zodovud::js::RuntimeReserve> runtime_reserve;
  // The bound on creating an instance, its module's top level included, which is code from
  // outside like every hook.
  std::chrono::milliseconds module_timeout = storage::kScriptStepTimeout;
  // The running system's version as the execution environment reports it.
  std::optional<std::string> (*os_version)() = engine_kernel_os_version;
};

}  // namespace tw::features::ext::engine
