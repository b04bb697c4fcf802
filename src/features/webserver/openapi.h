// The automation API's served OpenAPI document and the documentation routes.
//
// `build_api_document` makes the top document: "openapi" 3.1.0, the info (title, description,
// terms of service, contact, licence, version), the loopback server with the port, the bearer
// security scheme and requirement; `merge_api_document` merges a documented router's document
// into it (info and openapi stay; equal servers, requirements and tags are not appended; paths
// join; a component name already present keeps its entry). `freeze_api_document` writes the keys
// of the maps (paths, responses, schemas, properties, security schemes) in ascending byte order.
//
// `documentation_router` serves "/v1/openapi.json" (the frozen document, compact),
// "/api-docs" (the page, the port filled in, with a Content-Security-Policy of its own host) and
// "/api-docs/api-reference.js" (the viewer the page loads from the program), each on GET and HEAD.
//
//   auto doc = build_api_document(port, version);
//   merge_api_document(doc, api.document);
//   Router docs = documentation_router(freeze_api_document(std::move(doc)), port);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "features/webserver/router.h"

namespace tw::features::webserver {

// The maker's addresses of the info object: build settings.
struct ApiDocumentMaker {
  std::string terms_of_service;
  std::string contact_url;
  std::string contact_email;
  std::string license_name;
  std::string license_url;
};
const ApiDocumentMaker& api_document_maker();

// `version` none or empty: "0.0.0".
nlohmann::ordered_json build_api_document(std::uint16_t port,
                                          const std::optional<std::string>& version);
void merge_api_document(nlohmann::ordered_json& into, const nlohmann::ordered_json& other);
std::shared_ptr<const nlohmann::ordered_json> freeze_api_document(nlohmann::ordered_json document);

// The documentation page with `port` in both of its addresses.
std::string api_docs_page(std::uint16_t port);
// The page's Content-Security-Policy: nothing from another host (the viewer's own fonts are off),
// and of inline scripts only the page's own, named by its digest.
std::string api_docs_content_security_policy(std::uint16_t port);

Router documentation_router(std::shared_ptr<const nlohmann::ordered_json> document,
                            std::uint16_t port);

}  // namespace tw::features::webserver
