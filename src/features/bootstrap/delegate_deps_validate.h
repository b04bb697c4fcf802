// The bootstrap's tool validation stage: every tool of this platform's list validated side by
// side, with the downloader's busy flag held, and the stage's verdict.
//
// The stage sends DependenciesValidationStart, then claims the busy flag; a flag held elsewhere
// gives "deps-downloader-already-in-progress". Each snapshot of the validation reaches the front
// end as DEPS_VALIDATION only when `emit_statuses` is true; otherwise its forwarder holds it for
// the bootstrapper's status hold, which slows the senders down to one snapshot per hold.
// Every tool SUCCESS (an empty list included) is `AllValid`, with DependenciesValidationSuccess
// and the duration on the monotonic clock. Before a download anything else is `NeedsDownload`,
// with the whole map (empty when no statuses could be produced). After a download it is
// `Failed`: the stage has emitted DEPS_VALIDATION_ERROR, whatever `emit_statuses` says, and
// reported the failure.
//
//   auto outcome = co_await delegate_deps_validate(bootstrapper, true, false);
//   if (auto* needs = std::get_if<validation_outcome::NeedsDownload>(&outcome)) ...
#pragma once

#include "features/bootstrap/bootstrapper.h"
#include "features/deps/statuses.h"

#include <boost/asio/awaitable.hpp>

#include <variant>

namespace tw::features::bootstrap {

inline constexpr char kDepsDownloaderAlreadyInProgress[] = "deps-downloader-already-in-progress";

namespace validation_outcome {
struct NeedsDownload {
  deps::ValidationStatusMap statuses;
};
struct AllValid {};
struct Failed {};
}  // namespace validation_outcome

using DepsValidationOutcome =
    std::variant<validation_outcome::NeedsDownload, validation_outcome::AllValid,
                 validation_outcome::Failed>;

boost::asio::awaitable<DepsValidationOutcome> delegate_deps_validate(Bootstrapper bootstrapper,
                                                                     bool emit_statuses,
                                                                     bool is_after_download);

}  // namespace tw::features::bootstrap
