// The bodies of the front end's media-file commands that hand in files, start processing, cancel
// files and ask for the list again. Each is thin: it calls the handler's operation and answers
// null; a failure reaches the front end as the failure's text.
//
// Cancelling one file is the one body with steps of its own: under `processing_lock` the id is
// marked cancelled and its run times forgotten; a busy job is cancelled (and with `force` its file
// removed), anything else is removed; then the state is emitted.
//
//   co_await feature_mf_cancel_single_file("file_Xa9...", true, handler);
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/mf/handler.h"
#include "features/mf/input_file.h"
#include "features/mf/media_file_source_rules.h"
#include "platform/shell/shell.h"
#include "utils/error.h"

namespace tw::features::mf {

inline constexpr char kCancelAllFromFrontendReason[] = "cancel-all-from-frontend";
inline constexpr char kCancelSingleFromFrontendReason[] = "cancel-single-from-frontend";
inline constexpr char kCancelJobBusyReason[] = "cancel_job::busy";
inline constexpr char kCancelJobBusyForceReason[] = "cancel_job::busy::force";
inline constexpr char kCancelJobNotBusyReason[] = "cancel_job::not_busy";

using HandlerPtr = std::shared_ptr<Handler>;

boost::asio::awaitable<Result<void>> feature_mf_force_request_media_files_state(HandlerPtr handler);

// The per-path outcomes are not answered: the front end sees the files in the next list event.
boost::asio::awaitable<Result<void>> feature_mf_handle_files(std::vector<InputFile> files,
                                                             MediaFileSource source,
                                                             NewFilesMode mode, HandlerPtr handler);

// A failure is shown to the user unless the call comes from the main window; a failure that is
// only a missing extension variable answers null.
boost::asio::awaitable<Result<void>> feature_mf_trigger_processing(
    HandlerPtr handler, std::shared_ptr<platform::shell::App> app, platform::shell::Window window);

boost::asio::awaitable<Result<void>> feature_mf_cancel_single_file(std::string id, bool force,
                                                                   HandlerPtr handler);

boost::asio::awaitable<Result<void>> feature_mf_cancel_all_files(bool force, HandlerPtr handler);

}  // namespace tw::features::mf
