// OutputNameValues: the values of the output-name tokens that are read rather than derived from
// the input ("{counter}", "{date}", "{time}", "{timestamp}"). A job reads them once when it is
// started and carries them, so that every name built for it later equals the one it was started
// with, even after the counter has moved on.
//
//   OutputNameValues values{.counter = 3, .date = "2024-03-06", .time = "00-30-15"};
#pragma once

#include <cstdint>
#include <string>

namespace tw::features::common {

struct OutputNameValues {
  std::uint64_t counter = 1;
  std::string date;
  std::string time;
  std::int64_t timestamp = 0;
  bool operator==(const OutputNameValues&) const = default;
};

}  // namespace tw::features::common
