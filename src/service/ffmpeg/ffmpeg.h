// The ffmpeg service: where the ffmpeg executable is, and how the program's ffmpeg command lines
// begin.
//
// The path is asked of the tool provider once and then kept for the run; every copy of the
// service shares that one cache. A lookup that finds nothing stores nothing, so the next one asks
// again. Argument lists start with "-y", "-hide_banner", "-nostdin", then "-hwaccel", "auto" when
// the user turned hardware acceleration on (read anew for every list).
//
//   Ffmpeg ffmpeg(settings, provider);
//   auto path = co_await ffmpeg.ffmpeg_get_executable_path();
//   auto args = co_await ffmpeg.ffmpeg_build_args({"-i", input, output});
#pragma once

#include "features/deps/executable_path_lookup.h"
#include "features/usersettings/user_settings_reader.h"
#include "utils/error.h"

#include <boost/asio/awaitable.hpp>

#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw::service::ffmpeg {

inline constexpr std::string_view kFfmpegDependencyName = "ffmpeg";

class Ffmpeg {
 public:
  Ffmpeg(std::shared_ptr<features::usersettings::UserSettingsReader> settings,
         std::shared_ptr<features::deps::ExecutablePathLookup> provider);

  // The absolute path of ffmpeg; the provider's error unchanged, or "ffmpeg-executable-not-found".
  boost::asio::awaitable<Result<std::string>> ffmpeg_get_executable_path() const;

  // The leading arguments followed by a copy of `args`, each element one argument.
  boost::asio::awaitable<std::vector<std::string>> ffmpeg_build_args(
      std::vector<std::string_view> args) const;

 private:
  struct PathCache {
    std::mutex mutex;
    std::optional<std::string> path;
  };

  std::shared_ptr<features::usersettings::UserSettingsReader> settings_;
  std::shared_ptr<features::deps::ExecutablePathLookup> provider_;
  std::shared_ptr<PathCache> cache_;
};

}  // namespace tw::service::ffmpeg
