// The one join for paths built from outside data (remote manifests, extensions, automation
// requests, deep links, names the user typed).
//
// Each part is split at "/" and every piece must be a plain name: an absolute part, "..", an empty
// piece (so also "a//b") and a NUL byte are refused, and the lexically cleaned result must still
// lie under `base`. The check is lexical: it never touches the disk. An output file name must be
// exactly one component (`checked_file_name`).
//
//   auto target = TW_TRY(fs_checked_join(tools_dir, {"ffmpeg", entry_name}));
//   TW_TRY(checked_file_name(user_name));   // refuses "a/b", "..", ""
#pragma once

#include "utils/error.h"

#include <string>
#include <string_view>
#include <vector>

namespace tw::zodovud::path {

// "checked-join-refused base={quoted} part={quoted}" over the reason ("absolute-part",
// "parent-part", "empty-part", "nul-in-part", "outside-base").
Result<std::string> fs_checked_join(std::string_view base, const std::vector<std::string>& parts);

// A single path component: not empty, not "." or "..", no "/" and no NUL.
// "checked-file-name-refused name={quoted}" over the reason.
Result<void> checked_file_name(std::string_view name);

}  // namespace tw::zodovud::path
