// The HTTP API's documented router: "/v1/files" (GET and HEAD "getMediaFiles", POST
// "handleMediaFiles") and "/v1/files-updates" (GET and HEAD "observeMediaFiles"), every route
// behind the bearer check, with the application handle as state. It is built at every server
// start whatever the HTTP API switch says; the serve task mounts its routes only when the switch
// is on.
//
//   webserver::DocumentedRouter api = mf_httpapi_build_router(app);
//   webserver::DocumentedRouter fake = mf_httpapi_build_router(app, test_api, {});   // tests
#pragma once

#include <memory>

#include "features/mf/httpapi/files_updates.h"
#include "features/mf/httpapi/media_files_api.h"
#include "features/webserver/router.h"
#include "platform/shell/app.h"

namespace tw::features::mf::httpapi {

// Over the application's media-file handler.
webserver::DocumentedRouter mf_httpapi_build_router(std::weak_ptr<platform::shell::App> app);
// Over `api` in its place.
webserver::DocumentedRouter mf_httpapi_build_router(std::weak_ptr<platform::shell::App> app,
                                                    std::shared_ptr<MediaFilesApi> api,
                                                    ObserveOptions observe = {});

}  // namespace tw::features::mf::httpapi
