// Privacy scrubbing of free texts that leave the machine in analytics events.
//
// Every file-system location in a text is replaced by a placeholder that keeps at most the file's
// extension: file URLs in any letter case, paths beginning with a drive letter, slash-separated
// paths under the well-known user and system folders (/home, /tmp, /usr, /Users, ...), and paths
// under the user's home folder wherever it lies ($HOME). A path ends at white space, a quotation
// mark or one of < > ) , ; ] }. The scrubber never fails and touches no file system; a text
// without paths comes back unchanged, also when it is not valid UTF-8.
//
//   scrub_private_paths("see /home/ann/report.tar.gz, please");   // "see file.gz, please"
//   path_placeholder("C:\\a\\b.txt!");                              // "file.txt"
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tw::features::analytics {

std::string scrub_private_paths(std::string_view text);

// A copy of `value` with every string scrubbed, at any depth; member names are kept.
nlohmann::json scrub_json_strings(const nlohmann::json& value);

// "file." and the matched path's lower-case extension when it is 1 to 16 ASCII letters and
// digits, else "file".
std::string path_placeholder(std::string_view matched);

}  // namespace tw::features::analytics
