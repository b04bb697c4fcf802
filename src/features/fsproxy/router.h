// The file proxy's router: one route, "/" and the proxy's endpoint, GET (and HEAD; other methods
// 405 with Allow "GET,HEAD"), answered by `fsproxy_handle_request` with the state of this server
// start.
//
//   auto router = TW_TRY(fsproxy_build_router(app, *app.state<RuntimeState>()));
#pragma once

#include "features/fsproxy/runtime_state.h"
#include "features/webserver/router.h"

namespace tw::features::fsproxy {

// Fails as `fsproxy_handler_state_new` does.
Result<webserver::Router> fsproxy_build_router(platform::shell::App& app,
                                               const RuntimeState& runtime);

}  // namespace tw::features::fsproxy
