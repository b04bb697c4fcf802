// Where a file that an extension's stage reads or writes is placed, in one of two places.
//
// The final place of an output is the job's output directory (created with its parents) joined
// with the file's name. The intermediate place of any declared file, output or temporary, is the
// iteration's own folder "intermediate-output/{run name}" under the application's cache
// directory, created with its parents, and the name ".tarnwhistle-tmp-{run name}.{name}": the
// prefix marks the program's own files, which the folder watcher skips, and one folder per
// iteration keeps a retry from writing over the candidate it may fall back to. The file name
// comes from the extension and the run name from the job, so each must be a single path
// component; anything else is refused before a directory is made. The directories are made on
// the calling thread: a job resolves its paths on its instance's own thread, which nothing else
// waits on meanwhile.
//
//   auto path = co_await engine_resolve_stage_file_path(
//       resolver, "file_1-iteration-0", files_params, StagesFile(StagesFileOutput{"out.mp4"}),
//       StageFilePlacement::intermediate);
//   // "{cache}/intermediate-output/file_1-iteration-0/.tarnwhistle-tmp-file_1-iteration-0.out.mp4"
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "features/ext/jsbridge/models.h"
#include "lib/runtime/runtime.h"
#include "platform/shell/path_resolver.h"
#include "utils/error.h"

namespace tw::features::ext::engine {

enum class StageFilePlacement {
  intermediate,  // the iteration's folder under the cache directory
  final_path,    // the job's output directory; outputs only
};

inline constexpr std::string_view kIntermediateOutputDirName = "intermediate-output";
inline constexpr std::string_view kStageFileNamePrefix = ".tarnwhistle-tmp-";

// Failures. Final place: "temporary-file-in-final-path" for a temporary file, the file name's
// refusal ("checked-file-name-refused name=…"), the directory creation's own error, and
// "path-to-str-error: paths=[…]" for a joined path that is not UTF-8. Intermediate place: the
// contexts "output-file-intermediate-resolve-join-path" (also over a refused run name or file
// name), "output-file-intermediate-resolve-path" and "output-file-intermediate-create-dir".
boost::asio::awaitable<Result<std::string>> engine_resolve_stage_file_path(
    const platform::shell::PathResolver& resolver, std::string run_name,
    ext::jsbridge::FilesParams files_params, ext::jsbridge::StagesFile file,
    StageFilePlacement placement);

}  // namespace tw::features::ext::engine
