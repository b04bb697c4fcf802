// The validation run of a new extension: its record, not yet stored, goes once through every
// hook a job uses, against a sample input that does not exist ("input.mp4", "input.jpg",
// "input.gif" or "input.pdf"), with the health checks of its executables. No stage tool is
// started. The import shows the resulting command lines for review.
//
// The run directory "validate_extension_{SipHash-1-3 of the name}_{4 random}" and the
// intermediate-output folder of the same run name are removed when the run ends, whatever the
// outcome; a removal that fails is logged and changes nothing.
//
//   auto outcome = co_await ext_validate_extension(extension, context, media_files, {});
//   if (auto* failed = std::get_if<ImportValidationFailed>(&outcome)) show(failed->details);
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/ext/engine/engine_context.h"
#include "features/ext/engine/healthcheck.h"
#include "features/ext/engine/media_files.h"
#include "features/ext/publishing/import_result.h"
#include "features/ext/storage/extension.h"
#include "features/ext/storage/extension_from_code.h"

namespace tw::features::ext::engine {

using publishing::ExampleExecution;

// One example per stage, in stage order (then, when the health checks are skipped, one per
// declared executable).
struct ImportValidationPassed {
  std::vector<ExampleExecution> examples;
  bool operator==(const ImportValidationPassed&) const = default;
};
// `details`: the health-check findings joined with ", ".
struct ImportValidationWarning {
  std::string details;
  std::vector<ExampleExecution> examples;
  bool operator==(const ImportValidationWarning&) const = default;
};
// `details`: the failing step's key outermost, its message under "Caused by:".
struct ImportValidationFailed {
  std::string details;
  bool operator==(const ImportValidationFailed&) const = default;
};
using ImportValidationOutcome =
    std::variant<ImportValidationPassed, ImportValidationWarning, ImportValidationFailed>;

struct ValidationOptions {
  // Nothing the extension names is started: no health check runs, and the examples end with the
  // executables' health-check command lines, in id order, for the user to review.
  bool skip_healthchecks = false;
  HealthcheckOptions healthcheck;
  // The bound on the module load and on each hook call.
  std::chrono::milliseconds step_timeout = storage::kScriptStepTimeout;
};

// "validate_extension_{SipHash-1-3, keys 0, of the name's bytes and 0xFF}"; the run name appends
// "_" and four random letters or digits.
std::string validation_run_name_prefix(std::string_view extension_name);

// Never fails: every failure is `ImportValidationFailed`. The context and the media files must
// outlive the run.
boost::asio::awaitable<ImportValidationOutcome> ext_validate_extension(
    Extension extension, EngineContext& context, MediaFiles& media_files,
    ValidationOptions options = {});

}  // namespace tw::features::ext::engine
