/*
 * Lists the MCP resources and answers reads of them by URI. mcp_read_resource tries the exact URIs
 * first, then the two prefixes, and whatever matches none of them ends as an unknown resource.
 * Each kind of read gathers its text, and the shared helpers then write the `contents` result
 * directly into one string, with JSON laid out and escaped on the way. The files list alone may
 * come from a text kept between requests, which is handed on shared instead of copied.
 */
#include "features/mcpserver/resources.h"

#include <utility>

#include "features/mcpserver/models/input_schemas.h"
#include "features/mcpserver/texts.h"
#include "features/mcpserver/tools.h"
#include "features/mediapresets/file_settings.h"
#include "features/mf/httpapi/media_files_api.h"
#include "utils/debug_text.h"
#include "utils/wire/indent.h"
#include "utils/wire/wire.h"

namespace tw::features::mcpserver {

namespace asio = boost::asio;
using common::MediaType;
using Json = nlohmann::json;

namespace {

constexpr std::string_view kGuideUri = "tarnwhistle://guide";
constexpr std::string_view kFilesUri = "tarnwhistle://files";
// Ends in a slash, so the list's own URI never matches it and the rest of a matching URI is the
// id.
constexpr std::string_view kFilePrefix = "tarnwhistle://files/";
// What the JSON-RPC envelope and the stream event's head add around a read's result, for a
// typical id.
constexpr std::size_t kEnvelopeRoom = 160;
constexpr std::string_view kSavedPresetsPrefix = "tarnwhistle://saved-presets/";
constexpr std::string_view kJsonType = "application/json";

Json resource(std::string_view uri, std::string_view name, std::string_view description,
              std::string_view mime_type) {
  return {{"uri", uri}, {"name", name}, {"description", description}, {"mimeType", mime_type}};
}

// The read's answer, written straight from its parts: a large text is not copied into a value.
// `write_text(out)` appends the text's JSON string literal; `literal_size` is about its size.
template <class F>
McpResultText read_result_by(std::string_view uri, std::string_view mime_type,
                             std::size_t literal_size, F&& write_text) {
  McpResultText result;
  // The slack is the JSON-RPC envelope that `mcp_response_text` puts in front.
  result.json.reserve(literal_size + uri.size() + kEnvelopeRoom);
  // Members are written in the order mimeType, text, uri, the sorted order in which nlohmann::json
  // prints an object by default.
  wire::Writer w(result.json);
  w.begin_object();
  w.key("contents");
  w.begin_array();
  w.begin_object();
  w.key("mimeType");
  w.string(mime_type);
  w.key("text");
  write_text(result.json);
  // The literal went in past the writer, so the comma before the next member goes in by hand.
  result.json += ',';
  // A fresh writer has no earlier member on record, so its first key adds no second comma. It also
  // closes the objects and the array that `w` opened, and `w` must not be used again.
  wire::Writer rest(result.json);
  rest.key("uri");
  rest.string(uri);
  rest.end_object();
  rest.end_array();
  rest.end_object();
  return result;
}

// For text that is not JSON to be laid out, such as the guide. 3000 bytes of text reserve 4000 for
// the literal; longer output still fits, at the price of another allocation.
McpResultText read_result(std::string_view uri, std::string_view mime_type, std::string_view text) {
  // Quotes and line feeds are escaped: room for the text and a third more.
  return read_result_by(uri, mime_type, text.size() + text.size() / 3,
                        [&](std::string& out) { wire::Writer::append_string(out, text); });
}

// A JSON answer laid out for people to read, indented and escaped in one pass into the answer.
McpResultText json_read_result(std::string_view uri, std::string_view compact) {
  // Every line of the layout adds its escaped line feed and its indent: room for twice the text.
  return read_result_by(uri, kJsonType, 2 * compact.size(),
                        [&](std::string& out) { wire::append_indented_json_string(out, compact); });
}

// Means that the URI names nothing; a read that was tried and failed goes through
// mcp_internal_error instead.
RpcError unknown(const std::string& uri) {
  return {kResourceNotFound, "Unknown resource URI: " + excerpt(uri), {}};
}

// Gives plain indented text for use inside the guide; the reads themselves use json_read_result,
// which escapes as well.
std::string indented(const Json& value) {
  std::string compact;
  wire::Writer w(compact);
  w.value(value);
  return wire::indent_json(compact);
}

}  // namespace

Json mcp_list_resources() {
  struct Preset {
    MediaType type;
    std::string_view name;
    std::string_view description;
  };
  // The order here is the order in the list, after the guide and the files.
  static constexpr Preset kPresets[] = {
      {MediaType::video, "Saved Video Presets", "Current saved Tarnwhistle video presets."},
      {MediaType::image, "Saved Image Presets", "Current saved Tarnwhistle image presets."},
      {MediaType::gif, "Saved GIF Presets", "Current saved Tarnwhistle GIF presets."},
      {MediaType::pdf, "Saved PDF Presets", "Current saved Tarnwhistle PDF presets."},
  };
  Json list = Json::array(
      {resource(kGuideUri, "Tarnwhistle Guide", "How to use the local Tarnwhistle MCP server.",
                "text/markdown"),
       resource(kFilesUri, "Tracked Files", "Current Tarnwhistle file statuses.", kJsonType)});
  for (const auto& p : kPresets) {
    // Built from the same prefix and media_type_name that mcp_read_resource compares with, so each
    // listed preset URI can be read.
    const std::string uri =
        std::string(kSavedPresetsPrefix) + std::string(common::media_type_name(p.type));
    list.push_back(resource(uri, p.name, p.description, kJsonType));
  }
  return list;
}

Json mcp_list_resource_templates() {
  return Json::array({{{"uriTemplate", "tarnwhistle://files/{id}"},
                       {"name", "Tracked File by ID"},
                       {"description", "Read the latest status for one tracked Tarnwhistle file."},
                       {"mimeType", kJsonType}}});
}

std::string mcp_guide_text(const McpServices& services) {
  // Stays in place when no endpoint function is set or when that function fails, so the guide can
  // be written without a running server.
  std::string endpoint = "http://127.0.0.1:0/mcp";
  if (services.mcp_endpoint) {
    if (auto running = services.mcp_endpoint()) endpoint = std::move(*running);
  }
  const auto option_ids = models::mcp_preset_option_ids();
  std::string option_lines;
  for (const auto& [key, ids] : option_ids) {
    // The line feed goes before each line but the first, so the block ends without one and the
    // surrounding template decides what follows.
    if (!option_lines.empty()) option_lines += '\n';
    // For the key `audio` with the ids original and remove, this opens the first backtick, the
    // loop adds "original" and then "`, `remove", and the last step closes it: "  - `audio`:
    // `original`, `remove`".
    option_lines += "  - `" + key + "`: `";
    for (std::size_t i = 0; i < ids.size(); ++i)
      option_lines += (i == 0 ? "" : "`, `") + ids[i];
    option_lines += '`';
  }
  const std::string keys = models::mcp_preset_keys_text();
  const std::string example = indented(models::mcp_presets_example_all_keys());
  // Only the first and the last part have markers to fill; the two between them go in unchanged,
  // each part set off by a line feed.
  std::string text = fill_markers(texts::kGuideFlow, {{"ENDPOINT", endpoint}});
  text += '\n';
  text += texts::kGuideFileItemFields;
  text += '\n';
  text += texts::kGuideRequestShapes;
  text += '\n';
  text += fill_markers(
      texts::kGuidePresetsKeys,
      {{"PRESET_KEYS", keys}, {"OPTION_ID_LINES", option_lines}, {"EXAMPLE_JSON", example}});
  return text;
}

// The parameters are taken by value because they live in the coroutine's frame: `uri` is needed
// again after the co_await, when a caller's reference might be gone.
asio::awaitable<McpAnswer> mcp_read_saved_presets_resource(
    std::shared_ptr<platform::shell::App> app, std::string uri, MediaType media_type) {
  auto store = app ? app->try_state<mediapresets::Storage>() : nullptr;
  // A missing app and a missing store give the same answer, under the same key as a failed read.
  if (!store)
    co_return mcp_internal_error(kReadSavedPresetsErrorKey, Error(kSavedPresetsUnavailable));
  auto presets =
      co_await mediapresets::media_presets_get_selected_reusable_preset(*store, media_type);
  if (!presets) co_return mcp_internal_error(kReadSavedPresetsErrorKey, presets.error());
  std::string compact;
  wire::Writer(compact).value(*presets);
  co_return json_read_result(uri, compact);
}

asio::awaitable<McpAnswer> mcp_read_resource(std::shared_ptr<platform::shell::App> app,
                                             McpServices services, std::string uri) {
  if (uri == kGuideUri) co_return read_result(uri, "text/markdown", mcp_guide_text(services));
  if (uri == kFilesUri) {
    // Used when the services bring no cache. It lasts for this one read, so the text is then
    // written anew each time.
    mf::httpapi::StatusesTextCache unshared;
    auto& cache = services.files_text ? *services.files_text : unshared;
    // The kept text is the whole `contents` result, not just the statuses. That works because this
    // branch is reached with one URI only, so the text fits every request for it. The callback
    // borrows `uri` and runs within this call.
    auto text = cache.shared_text(*services.media_files, [&](const auto& statuses) {
      std::string compact;
      // Room for a typical status each, so that a long list is not copied as it grows.
      compact.reserve(256 + statuses.size() * 512);
      wire::Writer w(compact);
      w.begin_object();
      for (const auto& [id, status] : statuses) {
        // Key and status go through the same writer, which therefore places the commas itself.
        w.key(id);
        write_file_status_json(status, w);
      }
      w.end_object();
      return json_read_result(uri, compact).json;
    });
    if (!text) co_return mcp_internal_error(kReadFilesErrorKey, text.error());
    McpResultText result;
    // Hands over the kept text itself and leaves `json` empty.
    result.shared = std::move(*text);
    co_return result;
  }
  if (uri.starts_with(kFilePrefix)) {
    const std::string id = uri.substr(kFilePrefix.size());
    auto statuses =
        mf::httpapi::mf_api_get_file_statuses(*services.media_files, {{{id}}, std::nullopt});
    if (!statuses) co_return mcp_internal_error(kReadFileStatusErrorKey, statuses.error());
    const auto found = statuses->find(id);
    // The read worked but holds no such id, which is an unknown resource and not an internal
    // error.
    if (found == statuses->end()) co_return unknown(uri);
    std::string compact;
    wire::Writer w(compact);
    write_file_status_json(found->second, w);
    co_return json_read_result(uri, compact);
  }
  if (uri.starts_with(kSavedPresetsPrefix)) {
    const std::string_view word = std::string_view(uri).substr(kSavedPresetsPrefix.size());
    // `word` views into `uri`, so the comparison has to come before `uri` is moved into the call;
    // the co_return then leaves the loop, and neither is used again.
    for (const auto type : common::kAllMediaTypes) {
      if (word == common::media_type_name(type))
        co_return co_await mcp_read_saved_presets_resource(std::move(app), std::move(uri), type);
    }
  }
  // Also reached by a saved-presets URI whose last word is no media type, such as "VIDEO" or an
  // empty one.
  co_return unknown(uri);
}

}  // namespace tw::features::mcpserver
