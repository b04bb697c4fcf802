// The stages that a bootstrap run and a reconcile await, one after the other: the critical
// stage, the tool validation and the tool download. The program's own stages are the default of
// every operation; a test derives from this class and replaces the one it needs (a stage that
// fails, waits or throws).
//
//   struct Throwing : BootstrapStages {
//     boost::asio::awaitable<DepsValidationOutcome> validate(Bootstrapper, bool, bool) const
//         override { throw std::runtime_error("x"); }
//   };
#pragma once

#include "features/bootstrap/bootstrapper.h"
#include "features/bootstrap/delegate_deps_download.h"
#include "features/bootstrap/delegate_deps_validate.h"
#include "features/bootstrap/statuses.h"

#include <boost/asio/awaitable.hpp>

namespace tw::features::bootstrap {

class BootstrapStages {
 public:
  virtual ~BootstrapStages() = default;
  // delegate_critical
  virtual boost::asio::awaitable<BootstrapResultMap> critical(Bootstrapper bootstrapper) const;
  // delegate_deps_validate
  virtual boost::asio::awaitable<DepsValidationOutcome> validate(Bootstrapper bootstrapper,
                                                                 bool emit_statuses,
                                                                 bool is_after_download) const;
  // delegate_deps_download
  virtual boost::asio::awaitable<DepsDownloadOutcome> download(Bootstrapper bootstrapper,
                                                               deps::ValidationStatusMap statuses,
                                                               bool emit_statuses) const;
};

// The program's own stages, which a bootstrapper without stages of its own runs.
const BootstrapStages& program_bootstrap_stages();

}  // namespace tw::features::bootstrap
