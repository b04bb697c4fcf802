#include "features/fsproxy/runtime_state.h"

#include "features/mf/handler.h"
#include "platform/shell/path_resolver.h"
#include "utils/random.h"

namespace tw::features::fsproxy {

RuntimeState fsproxy_runtime_state_new() {
  RuntimeState state;
  state.endpoint = "internal/" + random_id_string("fs_proxy_endpoint", 10);
  state.secret = random_id_string("fs_proxy_secret", 64);
  return state;
}

Result<FsProxyHandlerState> fsproxy_handler_state_new(platform::shell::App& app,
                                                      const RuntimeState& runtime) {
  using platform::shell::BaseDirectory;
  FsProxyHandlerState state;
  state.app = app.weak_from_this();
  state.media_files = app.try_state<mf::Handler>();
  auto trimmer = platform::shell::resolve_path_to_string(app, kVideoTrimmerFramesDirectory,
                                                         BaseDirectory::kAppCache);
  if (!trimmer) return fail(std::move(trimmer).error().context("fsproxy-fs-handler-init-failed"));
  auto gif = platform::shell::resolve_path_to_string(app, kGifPlayerFramesDirectory,
                                                     BaseDirectory::kAppCache);
  if (!gif) return fail(std::move(gif).error().context("fsproxy-fs-handler-init-failed"));
  state.video_trimmer_frames_directory = std::move(*trimmer);
  state.gif_player_frames_directory = std::move(*gif);
  state.secret = runtime.secret;
  return state;
}

}  // namespace tw::features::fsproxy
