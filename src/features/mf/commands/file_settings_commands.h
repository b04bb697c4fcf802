// The front end's commands over one tracked file's processing settings: reset them, ask whether the
// file departs from its defaults, and read or set each of the four settings of its
// `CurrentFileParams`. The setters and the reset are refused while the file's job is Pending or
// Running; every command fails with "media-file-not-found {fileId}" for an untracked id. A setter
// stores a member only where it differs from the file's base (its `source` part, or the saved
// preset's settings without one), so a file set back to its default follows later changes of the
// saved preset. A successful change emits the handler's state; a failed one emits nothing.
//
// The processing check and the write are separate steps: a job that starts between them does not
// stop the change (the job took its settings when it started).
//
//   co_await feature_mf_set_file_output_directory("file_1",
//   OutputFileDirectoryParams::SameAsInput{},
//                                                 handler);
//   auto dir = co_await feature_mf_get_file_output_directory("file_1", handler);
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "features/common/preset_params.h"
#include "features/mf/handler.h"
#include "utils/error.h"

namespace tw::features::mf {

inline constexpr char kSettingsNotEditableKey[] =
    "media-file-settings-not-editable-while-processing";
inline constexpr char kMissingInputFileBehaviourKey[] = "missing-file-input-file-behaviour";
inline constexpr char kMissingOutputFileNameKey[] = "missing-file-output-file-name";

// A copy of the tracked file's record; "media-file-not-found {fileId}" for an untracked id.
Result<MediaFile> media_files_handler_require_file(const Handler& handler,
                                                   const std::string& file_id);
// "media-file-settings-not-editable-while-processing {fileId}" while the file's job is Pending or
// Running; no job, or one Queued, Completed or in error, passes.
Result<void> media_files_handler_ensure_settings_editable(const Handler& handler,
                                                          const std::string& file_id);

boost::asio::awaitable<Result<void>> feature_mf_reset_file_processing_settings(
    std::string file_id, std::shared_ptr<Handler> handler);
boost::asio::awaitable<Result<bool>> feature_mf_has_file_processing_settings_override(
    std::string file_id, std::shared_ptr<Handler> handler);

boost::asio::awaitable<Result<void>> feature_mf_set_file_enable_copy_fs_metadata(
    std::string file_id, bool enabled, std::shared_ptr<Handler> handler);
// False when no layer sets it.
boost::asio::awaitable<Result<bool>> feature_mf_get_file_enable_copy_fs_metadata(
    std::string file_id, std::shared_ptr<Handler> handler);

boost::asio::awaitable<Result<void>> feature_mf_set_file_input_file_behaviour(
    std::string file_id, common::InputFileBehaviourParams params, std::shared_ptr<Handler> handler);
// "missing-file-input-file-behaviour" when no layer sets it.
boost::asio::awaitable<Result<common::InputFileBehaviourParams>>
feature_mf_get_file_input_file_behaviour(std::string file_id, std::shared_ptr<Handler> handler);

boost::asio::awaitable<Result<void>> feature_mf_set_file_output_filename(
    std::string file_id, common::OutputFileNameParams params, std::shared_ptr<Handler> handler);
// "missing-file-output-file-name" when no layer sets it.
boost::asio::awaitable<Result<common::OutputFileNameParams>> feature_mf_get_file_output_filename(
    std::string file_id, std::shared_ptr<Handler> handler);

boost::asio::awaitable<Result<void>> feature_mf_set_file_output_directory(
    std::string file_id, common::OutputFileDirectoryParams params,
    std::shared_ptr<Handler> handler);
// {"type":"sameAsInput"} when no layer sets it.
boost::asio::awaitable<Result<common::OutputFileDirectoryParams>>
feature_mf_get_file_output_directory(std::string file_id, std::shared_ptr<Handler> handler);

}  // namespace tw::features::mf
