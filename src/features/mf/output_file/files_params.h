// A job's file parameters (`FilesParams`, what an extension sees as "filesParams"): the input's
// path, extension and size, and the output's directory and name, from the file's own output
// settings, the selected saved preset and the input.
//
// The directory and the name each come from the file's own settings when set there, else from
// the selected preset's settings (read once for each; a failure is the answer), and the name
// finally from the default pattern. "custom" keeps its directory text and "specificName" its
// name as given, tokens included; "sameAsInput" is the input's folder. Nothing is compared with
// existing files, and the name is not checked here: it becomes part of a path only where a stage
// file is placed, which refuses anything but one path component. An input whose size cannot be
// read counts 0 bytes.
//
//   auto files = co_await resolve_job_files_params(rt, own, provider, presets_store,
//                                                  "/in/clip.mp4", presets, job_values);
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/common/current_file_params.h"
#include "features/ext/jsbridge/models.h"
#include "features/mediapresets/storage.h"
#include "features/mf/output_file/provider.h"
#include "lib/runtime/runtime.h"
#include "utils/error.h"

namespace tw::features::mf::output_file {

// `values` are the job's name values; none reads them at the call. A "sameAsInput" directory of
// an input without a parent fails with "unknown-input-file-directory {input}".
boost::asio::awaitable<Result<ext::jsbridge::FilesParams>> resolve_job_files_params(
    runtime::Runtime& rt, std::optional<common::CurrentFileParams> own, Provider provider,
    mediapresets::Storage presets_store, std::string input_file_path, nlohmann::json presets,
    std::optional<NameValues> values = std::nullopt);

}  // namespace tw::features::mf::output_file
