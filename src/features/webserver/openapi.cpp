/*
 * Assembles, merges, sorts and serves an OpenAPI document, together with the page that shows it. A
 * document starts with its fixed top-level parts, takes in parts of other documents, and is then
 * sorted and wrapped as const, after which the handler only reads it. Sorting comes last because a
 * merge appends new names at the end of a map. The page is a fixed template with the port filled
 * in, and its security policy carries a digest of the filled-in script, so page and policy have to
 * be made with the same port.
 */
#include "features/webserver/openapi.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "features/webserver/api_reference.h"
#include "utils/base64.h"

namespace tw::features::webserver {
namespace asio = boost::asio;

namespace {

using J = nlohmann::ordered_json;

// Has to match the text in `kPage` character for character, or the page keeps it unreplaced.
constexpr std::string_view kPortPlaceholder = "{TARNWHISTLE_PORT}";

// The inline script is the only one opened by a bare `<script>`. The policy finds it by that tag,
// so another bare one placed before it would be hashed instead.
constexpr char kPage[] = R"html(<!doctype html>
<html lang="en">
  <head>
    <title>Tarnwhistle ∙ Automation API</title>
    <meta charset="utf-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1" />
  </head>
  <body>
    <div id="app"></div>
    <script src="/api-docs/api-reference.js"></script>
    <script>
      Scalar.createApiReference('#app', {
        url: 'http://127.0.0.1:{TARNWHISTLE_PORT}/v1/openapi.json',
        showDeveloperTools: 'never',
        hideClientButton: true,
        darkMode: true,
        telemetry: false,
        forceDarkModeState: 'dark',
        hideDarkModeToggle: true,
        showOperationId: true,
        agent: { disabled: true },
        mcp: {
          name: 'Tarnwhistle-MCP',
          url: 'http://127.0.0.1:{TARNWHISTLE_PORT}/mcp',
          disabled: false,
        },
        authentication: { preferredSecurityScheme: 'httpBearer' },
        withDefaultFonts: false,
      })
    </script>
  </body>
</html>
)html";

void append_missing(J& into, const J& other) {
  if (!other.is_array()) return;
  if (!into.is_array()) into = J::array();
  // Equality includes key order, as ordered_json keeps an object as a list of pairs: the same
  // server with "description" before "url" counts as a new one.
  for (const auto& item : other)
    if (std::find(into.begin(), into.end(), item) == into.end()) into.push_back(item);
}

void add_missing_entries(J& into, const J& other) {
  if (!other.is_object()) return;
  if (!into.is_object()) into = J::object();
  // Only names are compared: an entry with a known name and different content is dropped.
  for (const auto& [name, entry] : other.items())
    if (!into.contains(name)) into[name] = entry;
}

// ordered_json writes keys in the order of insertion, so filling a new object in sorted order is
// enough: "405", "200" comes out as "200", "405".
J sorted(const J& map) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : map.items())
    keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  J out = J::object();
  for (const auto& k : keys)
    out[k] = map[k];
  return out;
}

// Sorts the keys of every map of the document, wherever it sits.
void sort_maps(J& node) {
  if (node.is_array()) {
    for (auto& item : node)
      sort_maps(item);
    return;
  }
  if (!node.is_object()) return;
  for (auto& [key, value] : node.items()) {
    sort_maps(value);
    // Objects under other keys, and all arrays, keep their order: the methods of a path and the
    // names in a `required` list stay as they were written.
    if ((key == "paths" || key == "responses" || key == "schemas" || key == "properties" ||
         key == "securitySchemes") &&
        value.is_object())
      value = sorted(value);
  }
}

class DocumentHandler final : public Handler {
 public:
  explicit DocumentHandler(std::shared_ptr<const J> document) : document_(std::move(document)) {}
  asio::awaitable<Response> handle(Request&) const override {
    std::string text;
    // `dump` throws on a string that is not valid UTF-8; the client then gets a 500 and the
    // exception does not leave the coroutine.
    try {
      text.reserve(128);
      text = document_->dump();
    } catch (const std::exception& e) {
      co_return Response::text(500, "text/plain; charset=utf-8", e.what());
    }
    co_return Response::text(200, "application/json", std::move(text));
  }

 private:
  std::shared_ptr<const J> document_;
};

}  // namespace

const ApiDocumentMaker& api_document_maker() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  // The values follow the order of the struct's fields; all are strings, so a swapped pair would
  // still compile.
  static const ApiDocumentMaker maker{TW_API_TERMS_OF_SERVICE_URL, TW_API_CONTACT_URL,
                                      TW_API_CONTACT_EMAIL, TW_API_LICENSE_NAME,
                                      TW_API_LICENSE_URL};
  return maker;
}

J build_api_document(std::uint16_t port, const std::optional<std::string>& version) {
  const auto& maker = api_document_maker();
  J info;
  info["title"] = "Tarnwhistle";
  info["description"] =
      "Tarnwhistle automation OpenAPI document. See Settings → Automation for more details.";
  info["termsOfService"] = maker.terms_of_service;
  info["contact"] =
      J{{"name", "Tarnwhistle"}, {"url", maker.contact_url}, {"email", maker.contact_email}};
  info["license"] = J{{"name", maker.license_name}, {"url", maker.license_url}};
  info["version"] = version && !version->empty() ? *version : std::string("0.0.0");
  // The order of these assignments is the order of the served top-level keys, since the later sort
  // does not touch this level.
  J document;
  document["openapi"] = "3.1.0";
  document["info"] = std::move(info);
  document["servers"] = J::array({J{{"url", "http://127.0.0.1:" + std::to_string(port)},
                                    {"description", "Tarnwhistle app must be running"}}});
  document["paths"] = J::object();
  document["components"] =
      J{{"schemas", J::object()},
        {"securitySchemes", J{{"httpBearer", J{{"type", "http"}, {"scheme", "bearer"}}}}}};
  document["security"] = J::array({J{{"httpBearer", J::array()}}});
  document["tags"] = J::array();
  return document;
}

void merge_api_document(J& into, const J& other) {
  // `[]` on a const object must not be given a missing key, hence the `contains` before each read
  // of `other`.
  if (other.contains("servers")) append_missing(into["servers"], other["servers"]);
  if (other.contains("security")) append_missing(into["security"], other["security"]);
  if (other.contains("tags")) append_missing(into["tags"], other["tags"]);
  if (other.contains("paths") && other["paths"].is_object()) {
    for (const auto& [path, item] : other["paths"].items()) {
      J& target = into["paths"][path];
      // An operation already present under the same method is replaced, whereas a component keeps
      // its first entry.
      for (const auto& [method, operation] : item.items())
        target[method] = operation;
    }
  }
  if (other.contains("components") && other["components"].is_object()) {
    for (const char* part : {"schemas", "responses", "securitySchemes"}) {
      if (other["components"].contains(part))
        add_missing_entries(into["components"][part], other["components"][part]);
    }
  }
}

std::shared_ptr<const J> freeze_api_document(J document) {
  sort_maps(document);
  return std::make_shared<const J>(std::move(document));
}

std::string api_docs_page(std::uint16_t port) {
  std::string page = kPage;
  const std::string digits = std::to_string(port);
  // The search goes on behind the digits just written; for port 4321 the 18 characters of the
  // placeholder become 4.
  for (auto at = page.find(kPortPlaceholder); at != std::string::npos;
       at = page.find(kPortPlaceholder, at + digits.size()))
    page.replace(at, kPortPlaceholder.size(), digits);
  return page;
}

std::string api_docs_content_security_policy(std::uint16_t port) {
  const std::string page = api_docs_page(port);
  constexpr std::string_view kOpen = "<script>";
  // The viewer's tag has a `src` attribute and so does not match `kOpen`. The closing tag is
  // searched from `start`, because the viewer's own `</script>` comes earlier.
  const auto start = page.find(kOpen) + kOpen.size();
  const std::string_view script =
      std::string_view(page).substr(start, page.find("</script>", start) - start);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // A browser hashes the exact text between the tags, spaces and line breaks included. The port is
  // part of that text, so each port has its own digest.
  SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
  const std::string digest_text =
      base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  // The viewer sets its styles inline and draws some icons from data: addresses; the document's
  // address is named as well, for a page opened under another name of this host.
  return fmt::format(
      "default-src 'self'; script-src 'self' 'sha256-{}'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data:; connect-src 'self' http://127.0.0.1:{}; object-src 'none'; "
      "base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
      digest_text, port);
}

Router documentation_router(std::shared_ptr<const J> document, std::uint16_t port) {
  Router docs;
  docs.route("/v1/openapi.json",
             MethodRouter().get(std::make_shared<const DocumentHandler>(std::move(document))));
  // Page and policy are computed once, when the router is built. The coroutine reads them through
  // the lambda object, which therefore has to outlive it.
  docs.route("/api-docs",
             MethodRouter().get(make_handler(
                 [page = api_docs_page(port), policy = api_docs_content_security_policy(port)](
                     Request&) -> asio::awaitable<Response> {
                   Response r = Response::text(200, "text/html; charset=utf-8", page);
                   r.set_header("Content-Security-Policy", policy);
                   co_return r;
                 })));
  docs.route("/api-docs/api-reference.js",
             MethodRouter().get(make_handler([](Request&) -> asio::awaitable<Response> {
               co_return Response::text(200, "text/javascript; charset=utf-8",
                                        api_reference_script());
             })));
  return docs;
}

}  // namespace tw::features::webserver
