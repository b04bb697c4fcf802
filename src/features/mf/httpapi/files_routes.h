// The HTTP API's file routes on "/v1/files": `route_files_get` (GET and HEAD) answers every
// tracked file's status by id, `route_files_handle` (POST) turns the body's items into inputs and
// hands them to the media-file handler, which queues them and starts processing when idle.
//
// POST answers 400 with the first failing item's text and hands nothing on; 500 "Failed to handle
// files: " and the failure's report when the handler refuses the inputs; otherwise 200 with each
// path's add status. The inputs go through the intake (`intake_add_files`), which shows the
// pop-over when any path was not skipped and "embedded_webserver_http_api_show_popover_enabled"
// is on. Nothing here is reported to analytics.
//
//   router.route("/v1/files", MethodRouter().get(route_files_get(state)).post(
//                                 route_files_handle(state)));
#pragma once

#include <memory>

#include "features/mf/httpapi/media_files_api.h"
#include "features/webserver/http.h"
#include "platform/shell/app.h"

namespace tw::features::mf::httpapi {

// What the routes hold: the application (the settings store and the pop-over manager are looked
// up through it at each request) and the handler's operations.
struct FilesRoutesState {
  std::weak_ptr<platform::shell::App> app;
  std::shared_ptr<MediaFilesApi> api;
};

webserver::HandlerPtr route_files_get(FilesRoutesState state);
webserver::HandlerPtr route_files_handle(FilesRoutesState state);

}  // namespace tw::features::mf::httpapi
