// The HTTP API's documented router: "/v1/files" (GET and HEAD "getMediaFiles", POST
// "handleMediaFiles") and "/v1/files-updates" (GET and HEAD "observeMediaFiles"), with the
// application handle as state. It is built at every server start whatever the HTTP API switch
// says; the serve task mounts its routes only when the switch is on. The route handlers are not
// built yet: each answers 501 with an empty body until it is.
//
//   webserver::DocumentedRouter api = mf_httpapi_build_router(app);
#pragma once

#include <memory>

#include "features/webserver/router.h"
#include "platform/shell/app.h"

namespace tw::features::mf::httpapi {

webserver::DocumentedRouter mf_httpapi_build_router(std::weak_ptr<platform::shell::App> app);

}  // namespace tw::features::mf::httpapi
