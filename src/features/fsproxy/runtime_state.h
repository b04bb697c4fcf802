// The file proxy's per-run state and what each server start builds from it.
//
// `RuntimeState` holds the proxy's endpoint ("internal/fs_proxy_endpoint_" and 10 letters and
// digits) and its secret ("fs_proxy_secret_" and 64): made once per run by the setup hook, kept
// in memory only. `FsProxyHandlerState` is what the proxy's route answers with, built at every
// server start: the application, the media-file handler, the two frame directories under the
// cache directory and the secret. The secret is never logged and never put in an error text.
//
//   app.manage(std::make_shared<RuntimeState>(fsproxy_runtime_state_new()));
//   auto state = TW_TRY(fsproxy_handler_state_new(app, *app.state<RuntimeState>()));
#pragma once

#include <memory>
#include <string>

#include "platform/shell/app.h"
#include "utils/error.h"

namespace tw::features::mf {
class Handler;
}

namespace tw::features::fsproxy {

struct RuntimeState {
  std::string endpoint;
  std::string secret;
};

// A new endpoint, then a new secret, from the operating system's random source.
RuntimeState fsproxy_runtime_state_new();

inline constexpr char kVideoTrimmerFramesDirectory[] = "thumbnails-video-trimmer";
inline constexpr char kGifPlayerFramesDirectory[] = "thumbnails-gif-player";

struct FsProxyHandlerState {
  std::weak_ptr<platform::shell::App> app;
  // The program registers the handler before the server first starts; a server started without
  // one (a test of other routes) finds no tracked file.
  std::shared_ptr<const mf::Handler> media_files;
  std::string video_trimmer_frames_directory;
  std::string gif_player_frames_directory;
  std::string secret;
};

// "fsproxy-fs-handler-init-failed" over the resolver's error when a frame directory cannot be
// resolved under the application's cache directory. Creates nothing.
Result<FsProxyHandlerState> fsproxy_handler_state_new(platform::shell::App& app,
                                                      const RuntimeState& runtime);

}  // namespace tw::features::fsproxy
