#include "features/fsproxy/router.h"

namespace tw::features::fsproxy {

Result<webserver::Router> fsproxy_build_router(platform::shell::App& app,
                                               const RuntimeState& runtime) {
  auto state = fsproxy_handler_state_new(app, runtime);
  if (!state) return fail(std::move(state).error());
  webserver::Router router;
  router.route("/" + runtime.endpoint,
               webserver::MethodRouter().get(webserver::not_implemented_handler()));
  return router;
}

}  // namespace tw::features::fsproxy
