// EngineAccess: how a command that runs extension code outside a job (the import's validation,
// the executables' health checks) reaches the engine's real job pieces: the `EngineJobSteps`
// bound over the engine's context and the media-file handler. The media-file handler implements
// it once the program has bound its steps; tests implement it over the engine's real pieces.
//
//   TW_CO_ASSIGN_OR_RETURN(auto steps, access.job_steps());
//   auto outcome = co_await ext_validate_extension(record, steps->context(), steps->media_files());
#pragma once

#include <memory>

#include "features/ext/engine/job_steps.h"
#include "utils/error.h"

namespace tw::features::ext::engine {

inline constexpr char kEngineAccessUnboundKey[] = "ext-engine-access-unbound";

class EngineAccess {
 public:
  virtual ~EngineAccess() = default;
  // The steps, kept alive with everything they refer to for as long as the caller holds them;
  // "ext-engine-access-unbound" while the program has not bound them yet.
  virtual Result<std::shared_ptr<EngineJobSteps>> job_steps() const = 0;
};

}  // namespace tw::features::ext::engine
