// The served OpenAPI document as the serve task assembles it, its merge, and the documentation
// page.
#include "features/webserver/openapi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "features/mf/httpapi/router.h"

namespace tw::features::webserver {
namespace {

using J = nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Gives the keys in stored order, so comparing the result with a list checks the order as well as
// the names.
std::vector<std::string> keys(const J& o) {
  std::vector<std::string> out;
  for (const auto& [k, v] : o.items())
    out.push_back(k);
  return out;
}

// Runs build, merge and freeze in the order the header describes. The result is a copy, because
// the shared pointer from `freeze_api_document` is gone when the function returns. Tests that look
// for 4321 or "1.2.3" rely on these defaults.
J served_document(std::uint16_t port = 4321, std::optional<std::string> version = "1.2.3") {
  auto doc = build_api_document(port, version);
  merge_api_document(doc, mf::httpapi::mf_httpapi_build_router({}).document);
  return *freeze_api_document(std::move(doc));
}

// Every "$ref" in the document, with the JSON pointer of the object that holds it.
void refs(const J& node, const std::string& at,
          std::vector<std::pair<std::string, std::string>>& out) {
  if (node.is_object()) {
    for (const auto& [k, v] : node.items()) {
      // `at` names the object around the "$ref", not the "$ref" itself. A value that is not a
      // string makes `get` throw, which fails the test.
      if (k == "$ref") out.emplace_back(at, v.get<std::string>());
      refs(v, at + "/" + k, out);
    }
  } else if (node.is_array()) {
    // Array positions become path steps, so the second entry of a `oneOf` is recorded as
    // ".../oneOf/1".
    for (std::size_t i = 0; i < node.size(); ++i)
      refs(node[i], at + "/" + std::to_string(i), out);
  }
}

TEST(OpenApiDocumentTest, TopLevelInfoServerAndSecurity) {
  const J doc = served_document();
  // This order is the insertion order of `build_api_document`. It also shows that the merge added
  // no top-level key.
  EXPECT_THAT(keys(doc),
              ElementsAre("openapi", "info", "servers", "paths", "components", "security", "tags"));
  EXPECT_EQ(doc["openapi"], "3.1.0");
  const J& info = doc["info"];
  EXPECT_THAT(keys(info), ElementsAre("title", "description", "termsOfService", "contact",
                                      "license", "version"));
  EXPECT_EQ(info["title"], "Tarnwhistle");
  EXPECT_EQ(info["description"],
            "Tarnwhistle automation OpenAPI document. See Settings \u2192 Automation for "
            "more details.");
  // These values depend on the build settings, so the test compares with the maker and not with
  // fixed text.
  const auto& maker = api_document_maker();
  EXPECT_EQ(info["termsOfService"], maker.terms_of_service);
  // Key order counts in this comparison: name, url, email as built.
  EXPECT_EQ(
      info["contact"],
      J({{"name", "Tarnwhistle"}, {"url", maker.contact_url}, {"email", maker.contact_email}}));
  EXPECT_EQ(info["license"], J({{"name", maker.license_name}, {"url", maker.license_url}}));
  EXPECT_EQ(info["version"], "1.2.3");
  // An absent version and an empty one are separate branches of the same condition, and both have
  // to end in the fallback.
  for (const auto& v : {std::optional<std::string>(), std::optional<std::string>("")})
    EXPECT_EQ(served_document(1, v)["info"]["version"], "0.0.0");
  // Comparing the whole array also proves that merging the router's document left a single server.
  EXPECT_EQ(doc["servers"], J::parse(R"([{"url":"http://127.0.0.1:4321",
                                         "description":"Tarnwhistle app must be running"}])"));
  EXPECT_EQ(doc["security"], J::parse(R"([{"httpBearer":[]}])"));
  EXPECT_EQ(doc["components"]["securitySchemes"],
            J::parse(R"({"httpBearer":{"type":"http","scheme":"bearer"}})"));
  // The document starts with no tags, so this one can only have come from the merged router
  // document.
  EXPECT_EQ(doc["tags"], J::parse(R"([{"name":"media-files",
                                      "description":"Media files: compress, get or observe progress"}])"));
}

TEST(OpenApiDocumentTest, TheThreeOperations) {
  // Has to be a copy: the document is a temporary, and a reference into it would dangle after this
  // line.
  const J paths = served_document()["paths"];
  // A string that is the beginning of another sorts before it, so "/v1/files" comes first.
  EXPECT_THAT(keys(paths), ElementsAre("/v1/files", "/v1/files-updates"));
  // Methods are not among the sorted maps; this is the order in which the router's document lists
  // them.
  EXPECT_THAT(keys(paths["/v1/files"]), ElementsAre("get", "post"));
  EXPECT_THAT(keys(paths["/v1/files-updates"]), ElementsAre("get"));
  // An empty `description` or `body` means that the key must be absent from the operation.
  // `responses` is the complete list, in ascending order of status.
  struct Case {
    std::string path, method, id;
    std::optional<std::string> description, body;
    std::vector<std::pair<std::string, std::string>> responses;
  };
  // The answers of the bearer check, the method dispatch and the body reading.
  const std::pair<std::string, std::string> kUnauthorized{"401", "Missing or wrong bearer token"};
  const std::pair<std::string, std::string> kMethodNotAllowed{
      "405", "Method not allowed: the `allow` header lists the methods of the path"};
  const std::pair<std::string, std::string> kTooLarge{"413",
                                                      "The request body is larger than 2 MiB"};
  const std::pair<std::string, std::string> kNotJson{
      "415", "The request body is not sent as `Content-Type: application/json`"};
  const std::pair<std::string, std::string> kNotTheRecord{
      "422", "The request body is JSON that does not fit the request schema"};
  // The two operations with a request body also list 413, 415 and 422; the one without a body does
  // not.
  const Case cases[] = {
      {"/v1/files",
       "get",
       "getMediaFiles",
       "Get the current files processing statuses",
       std::nullopt,
       {{"200", "Successful result with the current statuses, might be empty"},
        kUnauthorized,
        kMethodNotAllowed,
        {"500",
         "Not expected but everything happens. Errors are NOT returned if an individual "
         "file processing fails"}}},
      {"/v1/files",
       "post",
       "handleMediaFiles",
       "Enqueue files for processing, starting it immediately or adding items to the queue. Does "
       "NOT return an error if an individual file processing fails.",
       "ProcessFilesRequest",
       {{"200", "Success, but check individual add statuses in the responses"},
        {"400", "Bad request params (file doesn't exist, etc.)"},
        kUnauthorized,
        kMethodNotAllowed,
        kTooLarge,
        kNotJson,
        kNotTheRecord,
        {"500", "Something went really wrong"}}},
      {"/v1/files-updates",
       "get",
       "observeMediaFiles",
       std::nullopt,
       "ObserveFilesRequest",
       {{"200", "HTTP Server-Sent Events"},
        {"400", "Invalid observe request payload."},
        kUnauthorized,
        kMethodNotAllowed,
        kTooLarge,
        kNotJson,
        kNotTheRecord}},
  };
  for (const auto& c : cases) {
    const J& op = paths[c.path][c.method];
    EXPECT_EQ(op["operationId"], c.id);
    // `J::array` makes it plain that a list with one element is meant, not a bare string.
    EXPECT_EQ(op["tags"], J::array({"media-files"})) << c.id;
    // With no `security` of its own, an operation falls under the requirement at the top of the
    // document.
    for (const char* absent : {"summary", "parameters", "callbacks", "deprecated", "security"})
      EXPECT_FALSE(op.contains(absent)) << c.id << " " << absent;
    // Presence is compared first, so that a description nobody expected fails too; the text is
    // read only when the case has one.
    EXPECT_EQ(op.contains("description"), c.description.has_value()) << c.id;
    if (c.description) {
      EXPECT_EQ(op["description"], *c.description) << c.id;
    }
    if (c.body) {
      // Each object needs its own pair of braces around its key and value pairs. For
      // "ProcessFilesRequest" the innermost value is "#/components/schemas/ProcessFilesRequest".
      EXPECT_EQ(
          op["requestBody"],
          J({{"content",
              {{"application/json", {{"schema", {{"$ref", "#/components/schemas/" + *c.body}}}}}}},
             {"required", true}}))
          << c.id;
    } else {
      EXPECT_FALSE(op.contains("requestBody")) << c.id;
    }
    std::vector<std::string> statuses;
    for (const auto& [status, description] : c.responses) {
      statuses.push_back(status);
      const J& answer = op["responses"][status];
      EXPECT_EQ(answer["description"], description) << c.id << " " << status;
      // Three kinds of answer: 405 has a header and no content, 200 gets only its description
      // checked here, and the rest must refer to `ErrorResponse`.
      if (status == "405") {
        // No body: the `allow` header is the answer.
        EXPECT_FALSE(answer.contains("content")) << c.id;
        EXPECT_EQ(answer["headers"], J::parse(R"({"allow":{"schema":{"type":"string"}}})"));
      } else if (status != "200") {
        EXPECT_EQ(
            answer["content"],
            J::parse(
                R"({"application/json":{"schema":{"$ref":"#/components/schemas/ErrorResponse"}}})"))
            << c.id << " " << status;
      }
    }
    // The loop above would not notice a status the document has in addition; comparing the full
    // key list does.
    EXPECT_EQ(keys(op["responses"]), statuses) << c.id;
  }
  // The one 200 answer whose content is checked: an event stream whose schema is an object with a
  // `FileStatus` under each name.
  const J& stream = paths["/v1/files-updates"]["get"]["responses"]["200"]["content"];
  EXPECT_THAT(keys(stream), ElementsAre("text/event-stream"));
  EXPECT_EQ(
      stream["text/event-stream"]["schema"],
      J::parse(
          R"({"type":"object","additionalProperties":{"$ref":"#/components/schemas/FileStatus"},
                        "propertyNames":{"type":"string"}})"));
}

TEST(OpenApiDocumentTest, TheTwentySchemasResolveAndReferToEachOther) {
  const J doc = served_document();
  const J& schemas = doc["components"]["schemas"];
  // The full list, so a schema that is added, renamed or dropped has to be changed here too, at
  // its place in byte order.
  EXPECT_THAT(keys(schemas),
              ElementsAre("ErrorResponse", "FileAddStatus", "FileStatus", "GetFilesResponse",
                          "JobErrorKind", "JobStage", "ListFilesRequest", "MediaFileSource",
                          "MediaFileStatusDto", "MediaFileStatusProgressDto", "MediaType",
                          "ObserveFilesRequest", "OutputFileInfo", "ProcessFilesRequest",
                          "ProcessFilesRequestInputFileBehaviour", "ProcessFilesRequestItem",
                          "ProcessFilesRequestOutputDirectory", "ProcessFilesRequestOutputFileName",
                          "ProcessFilesResponse", "RequestValidationError"));
  std::vector<std::pair<std::string, std::string>> found;
  refs(doc, "", found);
  std::set<std::string> referred;
  for (const auto& [at, target] : found) {
    // `rfind` with position 0 can match only at the start, so this tests for the prefix. It is an
    // ASSERT because the `substr` below cuts off those 21 characters and would throw on a shorter
    // target.
    ASSERT_EQ(target.rfind("#/components/schemas/", 0), 0u) << at;
    const std::string name = target.substr(21);
    EXPECT_TRUE(schemas.contains(name)) << at << " -> " << target;
    referred.insert(name);
    // The item schema may be referred to from one place only, the `files` list of the request.
    if (name == "ProcessFilesRequestItem") {
      EXPECT_EQ(at, "/components/schemas/ProcessFilesRequest/properties/files/items");
    }
  }
  // These two are listed among the schemas although no "$ref" leads to them, so following
  // references alone would not find every schema.
  EXPECT_FALSE(referred.contains("RequestValidationError"));
  EXPECT_FALSE(referred.contains("ListFilesRequest"));
  EXPECT_TRUE(referred.contains("ProcessFilesRequestItem"));

  // Every tagged variant: its own required members, then "type".
  for (const auto& [name, schema] : schemas.items()) {
    if (!schema.contains("oneOf")) continue;
    for (const auto& v : schema["oneOf"]) {
      if (!v.contains("required")) continue;  // the null of an optional reference
      // `required` is an array, which freezing leaves in its order, so the last place of "type" is
      // the router document's own. The single `enum` value is what tells one variant from the
      // others.
      EXPECT_EQ(v["required"].back(), "type") << name;
      EXPECT_EQ(v["properties"]["type"]["enum"].size(), 1u) << name;
    }
  }
  const J& sources = schemas["MediaFileSource"];
  // The checks by index below depend on the order of the variants, not only on their number.
  EXPECT_EQ(sources["oneOf"].size(), 13u);
  EXPECT_EQ(sources["oneOf"][0]["required"], J::array({"alt_pressed", "type"}));
  EXPECT_EQ(sources["oneOf"][2]["description"],
            "Default files behaviour\n\"Open with...\":\n- macOS drag and drop file to the app "
            "icon in Finder or in Dock");
  EXPECT_EQ(sources["description"],
            "Where did the file come from?\n\nDefault files behaviour:\n- if idle, add files to "
            "the list\n- if running, add files to the queue");
  // Numbers are compared by value, so a minimum written as 0 would match this 0.0 as well.
  EXPECT_EQ(schemas["OutputFileInfo"]["properties"]["size"],
            J::parse(R"({"type":"integer","format":"int64","minimum":0.0})"));
  const J& error = schemas["MediaFileStatusDto"]["oneOf"][4];
  // An optional reference is written as a choice between null and the schema. Accordingly
  // `errorKind` is missing from the `required` list checked next.
  EXPECT_EQ(
      error["properties"]["errorKind"],
      J::parse(R"({"oneOf":[{"type":"null"},{"$ref":"#/components/schemas/JobErrorKind"}]})"));
  EXPECT_EQ(error["required"],
            J::array({"error", "stage", "relevantStdout", "relevantStderr", "type"}));
  EXPECT_THAT(schemas["MediaFileStatusProgressDto"]["oneOf"][1]["properties"]["percentage"].dump(),
              HasSubstr(R"("format":"float")"));
  EXPECT_EQ(schemas["FileStatus"]["examples"][0]["status"]["type"], "completed");
  EXPECT_TRUE(schemas["FileStatus"]["examples"][0]["status"].contains("stage"));
}

TEST(OpenApiDocumentTest, MapsAreWrittenInAscendingKeyOrder) {
  const J doc = served_document();
  // A std::function, because the lambda calls itself by name. `key` is the name under which `node`
  // sits in its parent.
  std::function<void(const J&, const std::string&)> walk = [&](const J& node,
                                                               const std::string& key) {
    if (node.is_array()) {
      for (const auto& item : node)
        walk(item, "");
      return;
    }
    if (!node.is_object()) return;
    // The same five names that `sort_maps` handles; a name added there has to be added here to be
    // tested.
    if (key == "paths" || key == "responses" || key == "schemas" || key == "properties" ||
        key == "securitySchemes") {
      // Kept in a variable so that both iterators come from the same vector.
      auto k = keys(node);
      EXPECT_TRUE(std::is_sorted(k.begin(), k.end())) << key << ": " << node.dump().substr(0, 80);
    }
    for (const auto& [k, v] : node.items())
      walk(v, k);
  };
  walk(doc, "");
  const std::string text = doc.dump();  // as served: compact
  // Quotes inside strings are written as \" and could match too. The description with "Open
  // with...": does not, because its colon is followed by a written \n and not by a space.
  EXPECT_EQ(text.find("\": "), std::string::npos);
  EXPECT_EQ(text.find(", \""), std::string::npos);
}

TEST(OpenApiDocumentTest, MergingAddsOnlyWhatIsNew) {
  // Port 1 and version "9" come back in the cases: the equal server needs this port, and the last
  // case expects this version.
  J base = build_api_document(1, "9");
  // Small known parts replace the built ones, so each case can count entries exactly.
  base["tags"] = J::parse(R"([{"name":"a"}])");
  base["paths"] = J::parse(R"({"/x":{"get":{"operationId":"x"}}})");
  base["components"]["schemas"] = J::parse(R"({"S":{"type":"string"}})");
  struct Case {
    std::string name;
    std::string other;
    std::function<void(const J&)> check;
  };
  // Each case merges one small document. The equal server has to give "url" before "description",
  // as the builder does, or it would be appended as a second one.
  const Case cases[] = {
      {"an equal tag is not appended", R"({"tags":[{"name":"a"}]})",
       [](const J& d) { EXPECT_EQ(d["tags"].size(), 1u); }},
      {"a new tag is", R"({"tags":[{"name":"b"}]})",
       [](const J& d) { EXPECT_EQ(d["tags"].size(), 2u); }},
      {"an equal server is not appended",
       R"({"servers":[{"url":"http://127.0.0.1:1","description":"Tarnwhistle app must be running"}]})",
       [](const J& d) { EXPECT_EQ(d["servers"].size(), 1u); }},
      {"a new path joins", R"({"paths":{"/y":{"post":{"operationId":"y"}}}})",
       [](const J& d) {
         EXPECT_TRUE(d["paths"].contains("/x"));
         EXPECT_EQ(d["paths"]["/y"]["post"]["operationId"], "y");
       }},
      {"an operation joins its path", R"({"paths":{"/x":{"post":{"operationId":"xp"}}}})",
       [](const J& d) { EXPECT_THAT(keys(d["paths"]["/x"]), ElementsAre("get", "post")); }},
      {"a schema name present keeps its entry",
       R"({"components":{"schemas":{"S":{"type":"integer"},"T":{"type":"null"}}}})",
       [](const J& d) {
         // Both names arrive in one merge: the known S keeps "string" while the new T is taken in,
         // so the choice is made for each name and not for the whole map.
         EXPECT_EQ(d["components"]["schemas"]["S"]["type"], "string");
         EXPECT_EQ(d["components"]["schemas"]["T"]["type"], "null");
       }},
      {"info and openapi stay", R"({"openapi":"3.0.0","info":{"title":"other","version":"2"}})",
       [](const J& d) {
         EXPECT_EQ(d["openapi"], "3.1.0");
         EXPECT_EQ(d["info"]["title"], "Tarnwhistle");
         EXPECT_EQ(d["info"]["version"], "9");
       }},
  };
  for (const auto& c : cases) {
    // The checks sit in lambdas far from this loop; the trace adds the name of the case to a
    // failure.
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so no merge can affect the next one.
    J doc = base;
    merge_api_document(doc, J::parse(c.other));
    c.check(doc);
  }
}

TEST(ApiDocsPageTest, ThePortIsFilledInTwiceAndTheViewerComesFromTheProgram) {
  const std::string page = api_docs_page(55355);
  // The quotes are part of the search, so the whole address has to match and not just its
  // beginning.
  EXPECT_THAT(page, HasSubstr("'http://127.0.0.1:55355/v1/openapi.json'"));
  EXPECT_THAT(page, HasSubstr("'http://127.0.0.1:55355/mcp'"));
  // Looks for the placeholder anywhere, which also covers an address added to the page later.
  EXPECT_EQ(page.find("{TARNWHISTLE_PORT}"), std::string::npos);
  EXPECT_THAT(page, HasSubstr("<title>Tarnwhistle \u2219 Automation API</title>"));
  EXPECT_THAT(page, HasSubstr("<html lang=\"en\">"));
  EXPECT_THAT(page, HasSubstr("<div id=\"app\"></div>"));
  // The options are compared as text, so even a change of spacing in the page's script shows up
  // here.
  for (const char* option :
       {"showDeveloperTools: 'never'", "hideClientButton: true", "darkMode: true",
        "telemetry: false", "forceDarkModeState: 'dark'", "hideDarkModeToggle: true",
        "showOperationId: true", "agent: { disabled: true }", "name: 'Tarnwhistle-MCP'",
        "disabled: false", "preferredSecurityScheme: 'httpBearer'",
        "Scalar.createApiReference('#app'"})
    EXPECT_THAT(page, HasSubstr(option));
  // One script source, and it is the program's own.
  std::vector<std::string> sources;
  // `src="` is 5 characters long: the value starts at `at + 5`, and its length is the distance
  // from there to the next quote. For the viewer's script that is 26 characters.
  for (auto at = page.find("src=\""); at != std::string::npos; at = page.find("src=\"", at + 1))
    sources.push_back(page.substr(at + 5, page.find('"', at + 5) - at - 5));
  EXPECT_THAT(sources, ElementsAre("/api-docs/api-reference.js"));
  // The page's own addresses are plain http on the loopback host, so an https one would point
  // somewhere else.
  EXPECT_EQ(page.find("https://"), std::string::npos);
}

}  // namespace
}  // namespace tw::features::webserver
