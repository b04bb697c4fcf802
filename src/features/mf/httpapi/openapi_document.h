// The automation API's OpenAPI document as its router carries it: the base document (the 20
// component schemas and the tag "media-files") and the documentation of the three operations,
// which the router adds as it registers each route. The served document is put together from
// this one by the web server (`build_api_document`).
//
//   nlohmann::ordered_json doc = httpapi_base_document();
//   document_get_media_files(doc);
#pragma once

#include <nlohmann/json.hpp>

namespace tw::features::mf::httpapi {

nlohmann::ordered_json httpapi_base_document();
// GET "/v1/files" ("getMediaFiles"), POST "/v1/files" ("handleMediaFiles"), GET
// "/v1/files-updates" ("observeMediaFiles").
void document_get_media_files(nlohmann::ordered_json& document);
void document_handle_media_files(nlohmann::ordered_json& document);
void document_observe_media_files(nlohmann::ordered_json& document);

}  // namespace tw::features::mf::httpapi
