#include "features/mf/httpapi/router.h"

#include "features/mf/httpapi/files_routes.h"
#include "features/mf/httpapi/openapi_document.h"
#include "features/webserver/bearer_auth.h"

namespace tw::features::mf::httpapi {

webserver::DocumentedRouter mf_httpapi_build_router(std::weak_ptr<platform::shell::App> app) {
  auto api = handler_media_files_api(app);
  return mf_httpapi_build_router(std::move(app), std::move(api));
}

webserver::DocumentedRouter mf_httpapi_build_router(std::weak_ptr<platform::shell::App> app,
                                                    std::shared_ptr<MediaFilesApi> api,
                                                    ObserveOptions observe) {
  using webserver::MethodRouter;
  const FilesRoutesState files{app, api};
  webserver::DocumentedRouter routed;
  routed.document = httpapi_base_document();
  routed.router.route("/v1/files",
                      MethodRouter().get(route_files_get(files)).post(route_files_handle(files)));
  document_get_media_files(routed.document);
  document_handle_media_files(routed.document);
  routed.router.route("/v1/files-updates", MethodRouter().get(route_files_observe(files, observe)));
  document_observe_media_files(routed.document);
  routed.router.route_layer(webserver::httpapi_bearer_auth_layer(std::move(app)));
  return routed;
}

}  // namespace tw::features::mf::httpapi
