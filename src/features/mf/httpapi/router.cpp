#include "features/mf/httpapi/router.h"

namespace tw::features::mf::httpapi {

webserver::DocumentedRouter mf_httpapi_build_router(std::weak_ptr<platform::shell::App> app) {
  (void)app;
  using webserver::MethodRouter;
  using webserver::not_implemented_handler;
  webserver::DocumentedRouter api;
  api.router.route("/v1/files",
                   MethodRouter().get(not_implemented_handler()).post(not_implemented_handler()));
  api.router.route("/v1/files-updates", MethodRouter().get(not_implemented_handler()));
  return api;
}

}  // namespace tw::features::mf::httpapi
