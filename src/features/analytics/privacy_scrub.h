// Privacy scrubbing of values that leave the machine in analytics reports: user and system
// folder paths, drive paths and file URLs are to be replaced before a value is sent.
//
// Until the analytics client sends anything, reports only reach the local log, so the scrub is
// the identity; callers already pass every value that may hold a path through it, so the real
// rules land in one place.
//
//   details["input_file_path"] = analytics_privacy_scrub(input_file_path);
#pragma once

#include <string>
#include <string_view>

namespace tw::features::analytics {

inline std::string analytics_privacy_scrub(std::string_view text) {
  return std::string(text);
}

}  // namespace tw::features::analytics
