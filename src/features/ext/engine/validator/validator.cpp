/*
 * Tries out an extension by loading its script and calling its hooks in turn for a made-up job
 * whose input is just a sample file name. ext_validate_extension creates the run's folder and the
 * script instance, lets run_hooks do the calls, then removes the run's folders whether the run
 * succeeded or returned an error. Metadata, variables, executables and stages are each checked
 * before later steps rely on them, and the first error ends the run. Healthcheck findings do not
 * end it: they are collected and turn a pass into a warning.
 */
#include "features/ext/engine/validator/validator.h"

#include <curl/curl.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "features/common/media_type.h"
#include "features/ext/engine/execution_context.h"
#include "features/ext/engine/iteration_records.h"
#include "features/ext/engine/job_params.h"
#include "features/ext/engine/js_extension.h"
#include "features/ext/engine/output_files.h"
#include "features/ext/engine/stage_file_path.h"
#include "features/ext/jsbridge/hooks.h"
#include "features/ext/storage/script_step_bound.h"
#include "lib/assets/siphash.h"
#include "lib/runtime/runtime.h"
#include "utils/random.h"
#include "zodovud/path/fs.h"

namespace tw::features::ext::engine {
namespace {

using common::MediaType;

// Strips ASCII blanks from both ends without copying, so the result is valid only as long as the
// text behind it. For " a b \n", first is 1 and last is 3, which gives substr(1, 3), "a b".
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kBlanks);
  // Empty or all-blank text has no first character to start from; substr would throw on npos.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

std::string_view sample_input_name(MediaType type) {
  switch (type) {
    case MediaType::video:
      return "input.mp4";
    case MediaType::image:
      return "input.jpg";
    case MediaType::gif:
      return "input.gif";
    case MediaType::pdf:
      return "input.pdf";
  }
  // Reached only for a value that no case covers. With no default label, the compiler can warn
  // when an enumerator is missing above.
  return "input.mp4";
}

// Lets a unique_ptr release the URL handle on each of check_url's return paths.
struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// A missing URL is fine, a blank one is an error. Anything else must parse with libcurl and have
// the https scheme.
Result<void> check_url(const std::optional<std::string>& url) {
  if (!url) return {};
  if (trimmed(*url).empty()) return fail("metadata-url-empty-error");
  std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (!handle) return fail("metadata-url-invalid-error: out of memory");
  // With no flags set, libcurl does not guess a scheme, so "example.com/page" is refused here and
  // not by the scheme test below.
  if (const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url->c_str(), 0);
      rc != CURLUE_OK) {
    return fail(fmt::format("metadata-url-invalid-error: {}", curl_url_strerror(rc)));
  }
  char* scheme = nullptr;
  if (const CURLUcode rc = curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0);
      rc != CURLUE_OK) {
    return fail(fmt::format("metadata-url-invalid-error: {}", curl_url_strerror(rc)));
  }
  const std::string lowered = scheme;
  curl_free(scheme);
  if (lowered != "https") return fail("metadata-url-invalid-scheme-error");
  return {};
}

// Blank fields are tested before the name's own rules, so a blank name is reported as an empty
// field and not as an invalid name.
Result<void> check_metadata(const jsbridge::Metadata& metadata) {
  if (trimmed(metadata.name).empty() || trimmed(metadata.description).empty()) {
    return fail("metadata-empty-fields-error");
  }
  if (auto valid = jsbridge::extension_name_validate(metadata.name); !valid) {
    return fail(std::move(valid).error().context("metadata-name-invalid"));
  }
  return check_url(metadata.url);
}

// An id is required of every variable, a description only of external ones; get_if gives null for
// the other kinds. An extension without variables passes.
Result<void> check_variables(const jsbridge::VariableSpecs& variables) {
  for (const auto& [name, spec] : variables) {
    if (trimmed(name).empty()) return fail("variable-id-empty-error");
    const auto* external = std::get_if<jsbridge::ExternalVariable>(&spec);
    if (external && trimmed(external->description).empty()) {
      return fail("variable-description-empty-error");
    }
  }
  return {};
}

// An empty set passes here. A stage that names an executable missing from it is caught later, when
// run_hooks looks up each stage's executable.
Result<void> check_executables(const jsbridge::ExecutableSpecs& executables) {
  for (const auto& [id, spec] : executables) {
    if (trimmed(id).empty()) return fail("executable-id-empty-error");
    if (spec.absolute_path.empty()) return fail("executable-path-empty-error");
  }
  return {};
}

// Gives the text to show for one healthcheck, or nothing when there is no complaint. A result type
// not named in the branches counts as no complaint, so a new kind of failure needs a branch of its
// own here.
std::optional<std::string> finding_of(const ExtensionExecutableHealthcheckItemDto& item) {
  return std::visit(
      [&](const auto& result) -> std::optional<std::string> {
        using T = std::decay_t<decltype(result)>;
        // `if constexpr` is needed because `reference` and `details` are read from different
        // result types; a plain `if` would have to compile each branch for every type.
        if constexpr (std::is_same_v<T, HealthcheckUnresolvedVariable>) {
          return fmt::format("warning, external variable value is not provided, do it manually: {}",
                             result.reference);
        } else if constexpr (std::is_same_v<T, HealthcheckNonExecutable>) {
          return fmt::format("Not executable: {}", item.executable);
        } else if constexpr (std::is_same_v<T, HealthcheckError>) {
          return fmt::format("Healthcheck failed for '{}': {}", item.executable, result.details);
        } else {
          return std::nullopt;
        }
      },
      static_cast<const ExtensionExecutableHealthcheckResultDto::variant&>(item.result));
}

Result<void> check_stages(const jsbridge::Stages& stages) {
  // run_hooks takes the first stage with front(), which is undefined on an empty list, so this
  // test must come before it.
  if (stages.stages.empty() || stages.files.empty()) return fail("stages-empty-error");
  for (const jsbridge::Stage& stage : stages.stages) {
    if (trimmed(stage.id).empty()) return fail("stage-id-empty-error");
    if (trimmed(stage.executable_id).empty()) return fail("stage-executable-id-empty-error");
  }
  for (const auto& [id, file] : stages.files) {
    if (trimmed(id).empty()) return fail("stage-file-id-empty-error");
    // The explicit reference return type avoids a copy; the name lives in the map's entry and
    // stays valid for the whole loop body.
    const std::string& name = std::visit(
        [](const auto& declared) -> const std::string& { return declared.name_with_extension; },
        static_cast<const jsbridge::StagesFile::variant&>(file));
    if (trimmed(name).empty()) return fail("stage-file-name-empty-error");
  }
  return {};
}

// A prepared path in the arguments stands for a file that exists only in this run: the example
// names it by its position and extension instead.
std::vector<std::string> example_args(std::vector<std::string> args, std::string_view input_name,
                                      const std::vector<std::string>& prepared_paths) {
  // With "/c/run/out.mp4" prepared, the arguments "-i", "input.mp4", "/c/run/out.mp4" become "-i",
  // "input.mp4", "file_2.mp4": the number is the index among all arguments, not among the replaced
  // ones.
  for (std::size_t position = 0; position < args.size(); ++position) {
    std::string& arg = args[position];
    if (arg == input_name) continue;
    // The whole argument must equal a prepared path. One that merely contains it, such as
    // "log=/c/run/out.mp4", is left as it is.
    if (std::find(prepared_paths.begin(), prepared_paths.end(), arg) == prepared_paths.end()) {
      continue;
    }
    const std::string file_name = std::filesystem::path(arg).filename().string();
    // A path that ends in a slash has no file name, so the position alone is used.
    if (file_name.empty()) {
      arg = fmt::format("file_{}", position);
      continue;
    }
    // Only the part after the last dot is kept: "a.tar.gz" at position 3 becomes "file_3.gz". A
    // name without a dot is used whole, so "frames" becomes "file_3.frames".
    const auto dot = file_name.rfind('.');
    arg = fmt::format("file_{}.{}", position,
                      dot == std::string::npos ? file_name : file_name.substr(dot + 1));
  }
  return args;
}

// What a completed run yields. Findings hold healthcheck messages, and whether there are any
// decides between a warning and a pass.
struct Examples {
  std::vector<ExampleExecution> examples;
  std::vector<std::string> findings;
};

// The hook calls and checks of the run over a ready instance; making the instance and the clean-up
// are the caller's.
boost::asio::awaitable<Result<Examples>> run_hooks(const Extension& extension,
                                                   EngineContext& context, MediaFiles& media_files,
                                                   const zodovud::js::ExtensionInstance& instance,
                                                   const std::string& run_name,
                                                   const ValidationOptions& options) {
  // Each hook call gets the full step timeout for itself, not a share of one total. The awaitable
  // has not started when it is passed in; it runs once the bounded wrapper is awaited.
  const auto bounded = [&options]<class T>(boost::asio::awaitable<Result<T>> call,
                                           std::string_view hook) {
    return storage::script_step_bounded(std::move(call), hook, options.step_timeout);
  };
  auto metadata_call = jsbridge::jsbridge_extension_metadata(instance);
  auto metadata = co_await bounded(std::move(metadata_call), "extensionMetadata");
  if (!metadata) {
    co_return fail(
        std::move(metadata).error().context("get-metadata-error").context("validate-metadata"));
  }
  TW_CO_RETURN_IF_ERROR(check_metadata(*metadata), "validate-metadata");
  // The declared media type selects both the sample input name and the presets used for the rest
  // of the run.
  const MediaType media_type = metadata->supported_media_type;
  const std::string input_name(sample_input_name(media_type));

  auto variables_call = jsbridge::jsbridge_extension_variables(instance);
  auto variables = co_await bounded(std::move(variables_call), "extensionVariables");
  if (!variables) {
    co_return fail(
        std::move(variables).error().context("get-variables-error").context("validate-variables"));
  }
  TW_CO_RETURN_IF_ERROR(check_variables(*variables), "validate-variables");

  auto executables_call = jsbridge::jsbridge_prepare_executables(instance);
  auto executables = co_await bounded(std::move(executables_call), "prepareExecutables");
  if (!executables) {
    co_return fail(std::move(executables)
                       .error()
                       .context("get-variables-error")
                       .context("validate-executables"));
  }
  TW_CO_RETURN_IF_ERROR(check_executables(*executables), "validate-executables");
  Examples result;
  // When healthchecks are skipped, no executable is run here; the end of this function lists their
  // check commands as examples instead.
  if (!options.skip_healthchecks) {
    auto items = co_await ext_healthcheck_run_executables(context.runtime, *executables,
                                                          std::nullopt, options.healthcheck);
    // Failing to collect the results ends the run, while a bad result for a single executable
    // becomes a finding and the run goes on.
    if (!items) {
      co_return fail(std::move(items)
                         .error()
                         .context("collect-executable-healthchecks-error")
                         .context("validate-executables"));
    }
    for (const auto& item : *items) {
      if (auto finding = finding_of(item)) result.findings.push_back(std::move(*finding));
    }
  }

  auto presets = co_await media_files.selected_reusable_preset(media_type);
  if (!presets) {
    co_return fail(std::move(presets).error().context(
        fmt::format("validate-extension get-presets name={} media_type={}", extension.name,
                    common::media_type_text(media_type))));
  }

  // The job exists just to feed the hooks. Its type and presets are filled in before
  // job_effective_presets reads it, and its file parameters before job_input_params turns it into
  // the hooks' input.
  JobParams job;
  job.id = "validation-extension-" + extension.name;
  job.input_file_path = input_name;
  job.media_type = media_type;
  job.presets_global = std::move(*presets);
  job.presets_override = nlohmann::json::object();
  TW_CO_ASSIGN_OR_RETURN(job.files_params,
                         co_await media_files.resolve_job_files_params(
                             std::nullopt, input_name, job_effective_presets(job), std::nullopt),
                         "provide-files-params");
  const jsbridge::InputParams input = job_input_params(job);

  auto supports_call =
      jsbridge::jsbridge_check_extension_supports_file(instance, input, job.files_params);
  // Only a failing call ends the run; the answer itself is not examined, so an extension that
  // declines the sample file still goes on to its stages.
  auto supports = co_await bounded(std::move(supports_call), "checkExtensionSupportsFile");
  if (!supports) {
    co_return fail(std::move(supports)
                       .error()
                       .context("check-supports-file-error")
                       .context("validate-check-supports-file"));
  }

  auto stages_call = jsbridge::jsbridge_prepare_stages(instance, input);
  auto stages = co_await bounded(std::move(stages_call), "prepareStages");
  if (!stages) {
    co_return fail(
        std::move(stages).error().context("prepare-stages-error").context("validate-stages"));
  }
  TW_CO_RETURN_IF_ERROR(check_stages(*stages), "validate-stages");

  EngineCandidateFiles candidates(context.engine, context.runtime, context.resolver, media_files);
  // `prepared.files` is what the later hooks receive; `prepared.paths` is the list example_args
  // uses to find arguments to replace.
  TW_CO_ASSIGN_OR_RETURN(const auto prepared, co_await candidates.prepare(job, *stages, run_name),
                         "prepare-output-files");

  // Arguments are collected for all stages before any executable is looked up, so a failing
  // makeStageArgs in a later stage is reported ahead of an unknown executable in an earlier one.
  std::vector<std::pair<std::string, std::vector<std::string>>> stage_args;
  for (const jsbridge::Stage& stage : stages->stages) {
    auto args_call = jsbridge::jsbridge_make_stage_args(instance, stage, input, prepared.files);
    TW_CO_ASSIGN_OR_RETURN(auto args, co_await bounded(std::move(args_call), "makeStageArgs"),
                           "validate-stages-args");
    stage_args.emplace_back(stage.executable_id, std::move(args));
  }
  for (auto& [executable_id, args] : stage_args) {
    // A stage refers to its executable by id, and several stages may share one. The example shows
    // the path found under that id.
    const auto executable = executables->find(executable_id);
    if (executable == executables->end()) {
      co_return fail(fmt::format("executable-not-found-error {}", executable_id));
    }
    result.examples.push_back(
        ExampleExecution{executable->second.absolute_path,
                         example_args(std::move(args), input_name, prepared.paths)});
  }

  // The line and exit hooks are tried with the first stage only.
  const jsbridge::Stage& first = stages->stages.front();
  // No stage process has run: the hook gets a made-up line of standard output.
  jsbridge::ProcessOutput line = jsbridge::ProcessStdout{random_id_string("test", 10)};
  auto line_call =
      jsbridge::jsbridge_on_new_line(std::move(line), instance, first, input, prepared.files);
  TW_CO_RETURN_IF_ERROR(co_await bounded(std::move(line_call), "onNewLine"),
                        "validate-on-new-line");
  // Only a successful exit is tried, so the hook's handling of other exit codes goes unexercised.
  const jsbridge::ExitOutput exit = service::osexec::ExitCode{0};
  auto exit_call = jsbridge::jsbridge_on_exit(exit, instance, first, input, prepared.files);
  TW_CO_RETURN_IF_ERROR(co_await bounded(std::move(exit_call), "onExit"), "validate-on-exit");

  if (options.skip_healthchecks) {
    for (const auto& [id, spec] : *executables) {
      result.examples.push_back(ExampleExecution{spec.absolute_path, spec.healthcheck.args});
    }
  }
  co_return result;
}

// Deletes a folder on the blocking pool. A failure is logged and not returned, so clean-up cannot
// change the outcome of the validation. The lambda may capture by reference because this frame
// holds `path` until the awaited work is done.
boost::asio::awaitable<void> remove_run_folder(runtime::Runtime& runtime, std::string path) {
  auto removed = co_await runtime::run_blocking(
      runtime.blocking_executor(),
      [&]() -> Result<void> {
        std::error_code ec;
        // A missing folder is normal, for instance after a run that failed before its stages were
        // prepared. With the error code overload, a path that cannot be examined also counts as
        // missing instead of throwing.
        if (!std::filesystem::exists(path, ec)) return {};
        return zodovud::path::blocking::remove_dir_all(path);
      },
      zodovud::path::kBackgroundTaskFailed);
  if (!removed) {
    spdlog::warn("validate-extension-remove-dir path={} error={}", path,
                 removed.error().full_text());
  }
}

}  // namespace

// The same name gives the same prefix, which ties a run's folders to its extension. The name
// enters only as a hash, so a slash or any other character in it cannot reach the folder name.
std::string validation_run_name_prefix(std::string_view extension_name) {
  // The name's bytes followed by 0xFF, as a string key is fed to the hash.
  std::string data(extension_name);
  data.push_back(static_cast<char>(0xFF));
  return fmt::format("validate_extension_{}", assets::siphash_64(1, 3, 0, 0, data));
}

// Reports the result as an outcome value: failed, warning or passed. The extension and options are
// owned by this frame, while `context` and `media_files` are references that must live until the
// validation has finished.
boost::asio::awaitable<ImportValidationOutcome> ext_validate_extension(Extension extension,
                                                                       EngineContext& context,
                                                                       MediaFiles& media_files,
                                                                       ValidationOptions options) {
  // The random ending keeps separate validations of the same extension apart, since the prefix
  // alone would give them the same folders.
  const std::string run_name = validation_run_name_prefix(extension.name) + random_id_string("", 4);
  std::optional<std::string> run_dir;

  // Wrapping the steps in a coroutine brings each early co_return to the clean-up below. The
  // lambda is a named local because its coroutine reads the captures through it, so it must
  // outlive the await.
  const auto run = [&]() -> boost::asio::awaitable<Result<Examples>> {
    auto dir = co_await engine_create_job_temp_dir(context.runtime, context.resolver, run_name);
    if (!dir) co_return fail(std::move(dir).error().context("prepare-tmp-dir"));
    // Set only once the folder exists; if creating it fails, the clean-up has no path to remove
    // here.
    run_dir = *dir;
    auto settings = co_await js_extension_new(std::nullopt, context, extension);
    if (!settings) {
      co_return fail(std::move(settings).error().context(
          fmt::format("validate-extension name={}", extension.name)));
    }
    std::optional<std::string> directory = *run_dir;
    auto load = engine_build_execution_context(std::move(*settings), std::move(directory), context,
                                               extension, true, 0);
    // Loading the module runs under the same time limit as a hook. This reference to the instance
    // is dropped when the coroutine ends, before the folders are removed.
    TW_CO_ASSIGN_OR_RETURN(
        const std::shared_ptr<zodovud::js::ExtensionInstance> instance,
        co_await storage::script_step_bounded(std::move(load), "module", options.step_timeout),
        "new-js-extension-error");
    co_return co_await run_hooks(extension, context, media_files, *instance, run_name, options);
  };
  Result<Examples> ran = co_await run();

  if (run_dir) co_await remove_run_folder(context.runtime, *run_dir);
  // The run's second folder, where intermediate stage files are placed. Just the subfolder with
  // this run's name is removed, as its parent is shared with other runs.
  if (auto base = context.resolver.resolve(std::string(kIntermediateOutputDirName),
                                           platform::shell::BaseDirectory::kAppCache)) {
    co_await remove_run_folder(context.runtime, (*base / run_name).string());
  }

  // An error wins over findings: those collected before a later step failed are gone with the
  // result that was not returned.
  if (!ran) co_return ImportValidationFailed{ran.error().debug_text()};
  // The examples go with a warning as well as with a pass, since the hooks completed in both
  // cases.
  if (!ran->findings.empty()) {
    co_return ImportValidationWarning{fmt::format("{}", fmt::join(ran->findings, ", ")),
                                      std::move(ran->examples)};
  }
  co_return ImportValidationPassed{std::move(ran->examples)};
}

}  // namespace tw::features::ext::engine
