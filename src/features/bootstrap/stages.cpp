#include "features/bootstrap/stages.h"

#include "features/bootstrap/delegate_critical.h"

namespace tw::features::bootstrap {
namespace asio = boost::asio;

asio::awaitable<BootstrapResultMap> BootstrapStages::critical(Bootstrapper bootstrapper) const {
  co_return co_await delegate_critical(bootstrapper);
}

asio::awaitable<DepsValidationOutcome> BootstrapStages::validate(Bootstrapper bootstrapper,
                                                                 bool emit_statuses,
                                                                 bool is_after_download) const {
  co_return co_await delegate_deps_validate(std::move(bootstrapper), emit_statuses,
                                            is_after_download);
}

asio::awaitable<DepsDownloadOutcome> BootstrapStages::download(Bootstrapper bootstrapper,
                                                               deps::ValidationStatusMap statuses,
                                                               bool emit_statuses) const {
  co_return co_await delegate_deps_download(std::move(bootstrapper), std::move(statuses),
                                            emit_statuses);
}

const BootstrapStages& program_bootstrap_stages() {
  static const BootstrapStages stages;
  return stages;
}

}  // namespace tw::features::bootstrap
