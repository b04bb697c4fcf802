// Copying a file's last-access and last-write times onto another file, as post-processing gives
// an output its input's times when the user asks for it. The target's creation (birth) time is
// not touched; on Linux it cannot be set at all, and its status-change time moves as always.
//
//   auto copied = filemeta_copy_file_times("/in/photo.jpg",
//   "/cache/.tarnwhistle-tmp-run.photo.jpg");
#pragma once

#include <string>

#include "utils/error.h"

namespace tw::features::filemeta {

// Errors: "fs-metadata-error path={}" (the source's times cannot be read),
// "file-times-open-error path={}" (the target cannot be opened for writing),
// "file-times-set-error path={}" (the times cannot be set), each above the OS error.
Result<void> filemeta_copy_file_times(const std::string& source, const std::string& target);

}  // namespace tw::features::filemeta
