#include "features/mf/httpapi/router.h"

#include "features/mf/httpapi/openapi_document.h"

namespace tw::features::mf::httpapi {

webserver::DocumentedRouter mf_httpapi_build_router(std::weak_ptr<platform::shell::App> app) {
  (void)app;
  using webserver::MethodRouter;
  using webserver::not_implemented_handler;
  webserver::DocumentedRouter api;
  api.document = httpapi_base_document();
  api.router.route("/v1/files",
                   MethodRouter().get(not_implemented_handler()).post(not_implemented_handler()));
  document_get_media_files(api.document);
  document_handle_media_files(api.document);
  api.router.route("/v1/files-updates", MethodRouter().get(not_implemented_handler()));
  document_observe_media_files(api.document);
  return api;
}

}  // namespace tw::features::mf::httpapi
