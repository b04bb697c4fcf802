// The extension candidates of a scheduling run: every installed extension with a script instance
// made ready to answer whether it supports a file, by the media type it supports. The instances are
// begun as soon as the run has a file with a free place (`begin_candidates`) and gathered in the
// extensions' order when the jobs start (`build_candidates`); each job then takes the preferred
// extension when it supports the file, else the first that does (`choose_extension`).
//
//   auto making = co_await begin_candidates(steps);
//   TW_CO_ASSIGN_OR_RETURN(auto candidates, co_await build_candidates(context, std::move(making)));
//   auto chosen = co_await choose_extension(candidates[type], job, files, preferred);
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/common/media_type.h"
#include "features/ext/engine/execution_context.h"
#include "features/ext/engine/job_records.h"
#include "features/ext/engine/job_steps.h"
#include "features/ext/jsbridge/models.h"
#include "features/ext/storage/storage.h"
#include "lib/runtime/join_set.h"
#include "utils/error.h"

namespace tw::features::mf::trigger {

// One installed extension made ready to answer whether it supports a file.
struct Candidate {
  ext::engine::Extension extension;
  std::shared_ptr<zodovud::js::ExtensionInstance> instance;
};
using Candidates = std::map<common::MediaType, std::vector<Candidate>>;

// One candidate's script instance, made without its context base. The outer failure is that of
// its settings, the inner one that of the instance itself. `base` is the context base, read beside
// the instance when reading it cannot show the user anything (no external variable without a
// default); none when it is to be read in its turn.
struct MadeInstance {
  Result<Result<std::shared_ptr<zodovud::js::ExtensionInstance>>> instance;
  std::optional<Result<zodovud::js::ContextBase>> base;
};

// The extension candidates' instances under way: the installed extensions, each with the task
// making its instance.
struct CandidateMaking {
  Result<ext::storage::Extensions> extensions;
  std::unique_ptr<runtime::JoinSet<MadeInstance>> making;
  std::map<std::uint64_t, std::string> names;
};

// Begins the candidates' instances as soon as the run has a file with a free place, so that they
// are made while the run examines that file and the ones after it and its jobs go Pending: one
// after another, once the jobs were Pending, they took most of the time between one job's end and
// the next one's start. Each is made on its own engine thread, side by side; nothing of them is
// seen until the candidates are built from them.
boost::asio::awaitable<CandidateMaking> begin_candidates(
    const std::shared_ptr<ext::engine::EngineJobSteps>& steps);

// Extensions in ascending byte order of their names, which decides between two that both
// support a file when no preferred one does.
//
// Everything is taken in the extensions' order and stops at the first failure, as one build after
// another would: the failure returned is the first in that order, and the variables of an
// extension that may lack a value (which is then shown to the user) are read only once every
// earlier extension and its instance succeeded. An instance or context base made for an extension
// that is never reached is dropped unused.
boost::asio::awaitable<Result<Candidates>> build_candidates(
    const ext::engine::EngineContext& context, CandidateMaking making);

// The preferred extension when it supports the job's file, else the first candidate that does;
// "cli-extensions-store-extension-missing media-type …" when none does.
boost::asio::awaitable<Result<ext::engine::Extension>> choose_extension(
    const std::vector<Candidate>& candidates, const ext::engine::JobParams& job,
    const ext::jsbridge::FilesParams& files, const std::optional<std::string>& preferred);

}  // namespace tw::features::mf::trigger
