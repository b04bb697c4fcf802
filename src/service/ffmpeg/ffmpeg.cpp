/*
 * Finds the ffmpeg executable through a provider, with a cache in front, and puts the common
 * leading arguments before a caller's own.
 */
#include "service/ffmpeg/ffmpeg.h"

namespace tw::service::ffmpeg {

Ffmpeg::Ffmpeg(std::shared_ptr<features::usersettings::UserSettingsReader> settings,
               std::shared_ptr<features::deps::ExecutablePathLookup> provider)
    : settings_(std::move(settings)),
      provider_(std::move(provider)),
      cache_(std::make_shared<PathCache>()) {}

boost::asio::awaitable<Result<std::string>> Ffmpeg::ffmpeg_get_executable_path() const {
  {
    // The lock must end before the co_await below, because the coroutine may resume on another
    // thread and a std::mutex has to be unlocked by its owner.
    std::lock_guard lock(cache_->mutex);
    if (cache_->path) co_return *cache_->path;
  }
  // No lock while the provider works: two lookups may both ask, and the later store wins.
  TW_CO_ASSIGN_OR_RETURN(
      auto found, co_await provider_->deps_provider_get_executable_path(kFfmpegDependencyName));
  if (!found) co_return fail("ffmpeg-executable-not-found");
  {
    std::lock_guard lock(cache_->mutex);
    cache_->path = *found;
  }
  co_return std::move(*found);
}

boost::asio::awaitable<std::vector<std::string>> Ffmpeg::ffmpeg_build_args(
    std::vector<std::string_view> args) const {
  // The views in args are copied only after this wait, so their text must live until the coroutine
  // finishes.
  const bool hwaccel = co_await settings_->usersettings_get_hardware_acceleration_enabled();
  std::vector<std::string> out;
  out.reserve(3 + (hwaccel ? 2 : 0) + args.size());
  out.insert(out.end(), {"-y", "-hide_banner", "-nostdin"});
  if (hwaccel) out.insert(out.end(), {"-hwaccel", "auto"});
  for (auto a : args)
    out.emplace_back(a);
  co_return out;
}

}  // namespace tw::service::ffmpeg
